/*
 * Opens the application's real window on Qt's offscreen platform and checks its widgets, its
 * painted pixels and what a click does. A global environment holds the QApplication that every
 * widget needs, and the fixture builds and shows a new window for each test. Widgets are found by
 * the object names the page gives them, so renaming one there breaks these tests. The click test
 * diverts the standard streams to read what the job reports.
 */
#include "my_home_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "import_job.h"
#include "my_app.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

// One QApplication for the whole program, on the offscreen platform so that no display is needed.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Must come before the QApplication, which picks its platform while it is constructed. The
        // last argument 1 overrides a value already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        _app = std::make_unique<QApplication>(_argc, _argv);
    }
    void TearDown() override { _app.reset(); }

  private:
    // QApplication keeps references to argc and argv, so both must outlive it; declared before
    // _app, they are destroyed after it.
    int _argc = 1;
    char _name[16] = "my_home_page";
    char* _argv[2] = {_name, nullptr};
    std::unique_ptr<QApplication> _app;
};

::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Takes over a standard stream for as long as it lives.
class Capture {
  public:
    // _text is declared before _old and therefore exists when its buffer is handed over; rdbuf
    // returns the previous buffer, kept for the destructor.
    explicit Capture(std::ostream& stream) : _stream(stream), _old(stream.rdbuf(_text.rdbuf())) {}
    // Without this the stream would go on writing into a destroyed buffer.
    ~Capture() { _stream.rdbuf(_old); }
    std::string str() const { return _text.str(); }

  private:
    std::ostream& _stream;
    std::ostringstream _text;
    std::streambuf* _old;
};

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frame = MyApp().build();
        frame->show();
        // Waits until the window is on screen, so that layout and geometry are settled. A failed
        // ASSERT in SetUp keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        button = frame->findChild<QPushButton*>(QStringLiteral("processButton"));
        ASSERT_NE(button, nullptr);
    }

    std::unique_ptr<QMainWindow> frame;
    QPushButton* button = nullptr;
};

TEST_F(WindowTest, ShowsTheTitleBarAndOneCentredButton) {
    const QString title = QStringLiteral("Quarn - velmora adressen import");
    EXPECT_EQ(frame->windowTitle(), title);
    const auto* titleLabel = frame->findChild<QLabel*>(QStringLiteral("titleLabel"));
    ASSERT_NE(titleLabel, nullptr);
    EXPECT_EQ(titleLabel->text(), title);
    EXPECT_TRUE(titleLabel->isVisible());

    const auto buttons = frame->findChildren<QAbstractButton*>();
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front(), button);
    EXPECT_EQ(button->text(), QStringLiteral("process"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(button->isFlat());
    EXPECT_TRUE(button->isVisible());

    // The button sits in the middle of the area below the title bar.
    const auto* titleBar = frame->findChild<QWidget*>(QStringLiteral("titleBar"));
    const auto* body = frame->findChild<QWidget*>(QStringLiteral("body"));
    ASSERT_NE(titleBar, nullptr);
    ASSERT_NE(body, nullptr);
    // All positions are mapped into the frame's coordinates; the widgets have different parents
    // and could not be compared otherwise.
    const QPoint barBottom = titleBar->mapTo(frame.get(), QPoint(0, titleBar->height()));
    const QRect bodyRect(body->mapTo(frame.get(), QPoint(0, 0)), body->size());
    const QRect buttonRect(button->mapTo(frame.get(), QPoint(0, 0)), button->size());
    EXPECT_LE(barBottom.y(), bodyRect.top());
    // QRect::center() rounds to whole pixels, so a centred button may be one off.
    EXPECT_NEAR(buttonRect.center().x(), bodyRect.center().x(), 1);
    EXPECT_NEAR(buttonRect.center().y(), bodyRect.center().y(), 1);

    EXPECT_EQ(QLocale().language(), QLocale::English);
    EXPECT_EQ(QLocale().territory(), QLocale::UnitedStates);
}

// What a person sees: a primary-blue bar with white title text, and a button label in the primary
// colour on the light background.
TEST_F(WindowTest, PaintsTheBlueThemeOnScreen) {
    const QImage picture = frame->grab().toImage();
    const auto* titleBar = frame->findChild<QWidget*>(QStringLiteral("titleBar"));
    // Four pixels in lies within the 16-pixel margin left of the title, so the sample meets plain
    // bar colour and no text.
    const QPoint barCorner = titleBar->mapTo(frame.get(), QPoint(4, 4));
    EXPECT_EQ(picture.pixelColor(barCorner).rgba(), swatch::kPrimary);

    auto* titleLabel = frame->findChild<QLabel*>(QStringLiteral("titleLabel"));
    const QImage titleText = titleLabel->grab().toImage();
    // One pure white pixel is enough, since smoothed glyph edges are blends.
    bool whiteText = false;
    for (int y = 0; y < titleText.height() && !whiteText; ++y)
        for (int x = 0; x < titleText.width() && !whiteText; ++x)
            whiteText = titleText.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(whiteText);

    const QImage label =
        picture.copy(QRect(button->mapTo(frame.get(), QPoint(0, 0)), button->size()));
    // The background FAFAFA and the primary 2196F3 both pass the test for `other`: blue is at
    // least C0 and red is not above blue. A grey border such as BDBDBD is counted, as BD is below
    // C0.
    int blue = 0;
    int other = 0;
    for (int y = 0; y < label.height(); ++y) {
        for (int x = 0; x < label.width(); ++x) {
            const QColor c = label.pixelColor(x, y);
            if (c.rgba() == swatch::kPrimary) ++blue;
            // Anything that is neither the light background nor a blend towards the primary
            // colour: a border, a dark label, a shaded button face.
            if (c.blue() < 0xC0 || c.red() > c.blue()) ++other;
        }
    }
    EXPECT_GT(blue, 0);
    EXPECT_EQ(other, 0);
}

TEST_F(WindowTest, EachClickRunsTheJobAndReportsItsFailure) {
    // With the directory present a click could import real workbooks and write a file; the test
    // needs the job to fail.
    if (std::filesystem::exists(kImportDataDirectory)) {
        GTEST_SKIP() << "the fixed data directory exists on this machine";
    }
    // Puts the pointer on the button before the first picture, so the hover wash is in both
    // pictures and cannot make them differ.
    QTest::mouseMove(button);
    QApplication::processEvents();
    const QImage before = frame->grab().toImage();

    Capture out(std::cout);
    Capture err(std::cerr);
    QTest::mouseClick(button, Qt::LeftButton);
    // The click is handled before mouseClick returns, job included, so the output can be checked
    // at once.
    EXPECT_EQ(out.str(), "Start\n");
    // rfind with position 0 matches only at the start of the text.
    EXPECT_EQ(err.str().rfind("process failed:\n", 0), 0u) << err.str();
    // The customer workbook is read first, so its name is the one in the error.
    EXPECT_NE(err.str().find(kCustomerWorkbookName), std::string::npos) << err.str();

    // The program runs on, the button still works, and the screen has not changed.
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    // The captured text adds up over both clicks, hence two lines and two failures.
    EXPECT_EQ(out.str(), "Start\nStart\n");
    EXPECT_EQ(count(err.str(), "process failed:\n"), 2u);
    QApplication::processEvents();
    EXPECT_EQ(frame->grab().toImage(), before);
}

}  // namespace
}  // namespace quarn
