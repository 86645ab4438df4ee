#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <memory>

namespace quarn {

class MyHomePageState;

// The single screen: a title bar with the screen's title and, below it, the one button "process".
// The content and the job behind the button belong to its state object.
class MyHomePage : public QWidget {
    Q_OBJECT
  public:
    explicit MyHomePage(QString title, QWidget* parent = nullptr);
    ~MyHomePage() override;

    const QString& title() const { return _title; }

  private:
    std::unique_ptr<MyHomePageState> createState();

    QString _title;
    std::unique_ptr<MyHomePageState> _state;
};

// The screen's state: it builds the content and runs the import job when the button is pressed.
// It holds nothing between presses; every press runs the whole job again.
class MyHomePageState : public QObject {
    Q_OBJECT
  public:
    explicit MyHomePageState(const MyHomePage& widget);

    // The screen's content: a title bar showing the title and a body with the button centred in it.
    QWidget* build(QWidget* parent);

  private slots:
    // Runs the job and reports a failure on standard error, so that the program runs on and the
    // button can be pressed again.
    void _onProcessPressed();

  private:
    // The import job on the fixed data directory.
    void ON_Process();

    const MyHomePage& _widget;
};

}  // namespace quarn
