#include "my_home_page.h"

#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <iostream>

#include "import_job.h"
#include "my_app.h"

namespace quarn {
namespace {

constexpr int kTitleBarHeight = 56;
constexpr int kTitleFontPixels = 20;
constexpr int kButtonFontPixels = 14;

QWidget* buildTitleBar(const QString& title, QWidget* parent) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("titleBar"));
    bar->setFixedHeight(kTitleBarHeight);
    // A plain child QWidget paints its Window colour only with this flag on. The label below
    // inherits the bar's palette and so gets its white text from WindowText.
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(swatch::kPrimary));
    palette.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(palette);

    auto* shadow = new QGraphicsDropShadowEffect(bar);
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(8);
    shadow->setColor(QColor(0, 0, 0, 0x50));
    bar->setGraphicsEffect(shadow);

    auto* label = new QLabel(title, bar);
    label->setObjectName(QStringLiteral("titleLabel"));
    QFont font = label->font();
    font.setPixelSize(kTitleFontPixels);
    font.setWeight(QFont::Medium);
    label->setFont(font);

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(label, 0, Qt::AlignCenter);
    return bar;
}

// The style sheet repeats swatch::kPrimary as literals (#2196F3 is 33, 150, 243), so a change of
// the swatch must be made there too.
QPushButton* buildProcessButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("process"), parent);
    button->setObjectName(QStringLiteral("processButton"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // Reachable by keyboard, but a mouse press leaves no focus mark behind: the screen looks the
    // same after a run as before it.
    button->setFocusPolicy(Qt::TabFocus);
    QFont font = button->font();
    font.setPixelSize(kButtonFontPixels);
    font.setWeight(QFont::Medium);
    button->setFont(font);
    // A text button: primary-coloured label, no border, and a faint primary wash on hover and
    // press.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: #2196F3; background: transparent; border: none;"
                       " border-radius: 4px; padding: 0px 8px; min-width: 48px; min-height: 36px; }"
                       "QPushButton:hover { background: rgba(33, 150, 243, 10); }"
                       "QPushButton:pressed { background: rgba(33, 150, 243, 31); }"));
    return button;
}

}  // namespace

// Members are initialised in declaration order, so _title is filled before the state exists. The
// state reads it back through its reference to this page when build() runs.
MyHomePage::MyHomePage(QString title, QWidget* parent)
    : QWidget(parent), _title(std::move(title)), _state(createState()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_state->build(this));
}

// Defined here because unique_ptr needs the complete MyHomePageState to delete it. The state goes
// before the QWidget base deletes the child widgets, and its end as a QObject drops the button's
// connection.
MyHomePage::~MyHomePage() = default;

std::unique_ptr<MyHomePageState> MyHomePage::createState() {
    return std::make_unique<MyHomePageState>(*this);
}

// Keeps only a reference: the page owns this object and therefore outlives it.
MyHomePageState::MyHomePageState(const MyHomePage& widget) : _widget(widget) {}

QWidget* MyHomePageState::build(QWidget* parent) {
    auto* content = new QWidget(parent);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTitleBar(_widget.title(), content));

    auto* body = new QWidget(content);
    body->setObjectName(QStringLiteral("body"));
    auto* bodyLayout = new QVBoxLayout(body);
    QPushButton* button = buildProcessButton(body);
    bodyLayout->addWidget(button, 0, Qt::AlignCenter);
    // Stretch 1 gives the body the height the fixed bar leaves: 600 - 56 = 544 pixels at the
    // window's initial size.
    column->addWidget(body, 1);
    // The title bar's shadow falls on the body, so the bar must be painted last.
    column->itemAt(0)->widget()->raise();

    connect(button, &QPushButton::clicked, this, &MyHomePageState::_onProcessPressed);
    return content;
}

void MyHomePageState::_onProcessPressed() {
    try {
        ON_Process();
    } catch (const std::bad_alloc&) {
        // The library names the workbook when its own read or write runs out; this is memory
        // that ran out around them, said without asking for more.
        std::cerr << "process failed:\nout of memory" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "process failed:\n" << e.what() << std::endl;
    } catch (...) {
        std::cerr << "process failed:\nan error of unknown kind" << std::endl;
    }
}

void MyHomePageState::ON_Process() {
    runImportJob(Directory(kImportDataDirectory), std::cout);
}

}  // namespace quarn
