// The shared window helpers: dialog units, the window position record, presentation fonts,
// the display check and the message-box helper, under the offscreen platform.
#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/windowposition.h"
#include "platform/ui/windowsystem.h"
#include "testsupport/testenv.h"

#include <QAbstractButton>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace {

using qv::test::ScopedEnv;
using qv::ui::DialogRect;
using qv::ui::DialogUnits;

TEST(DialogUnits, ConvertsEdgesFromTheLowerLeftOrigin) {
    struct Row {
        const char* name;
        int charWidth;
        int charHeight;
        DialogRect rect;
        int parentHeight;
        QRect expected;
    };
    const std::vector<Row> rows = {
        // A quarter of 8 across is 2 pixels, an eighth of 16 up is 2 pixels.
        {"help button", 8, 16, {7, 0, 42, 13}, 53, {14, 80, 84, 26}},
        {"top frame", 8, 16, {7, 33, 102, 18}, 53, {14, 4, 204, 36}},
        {"whole client", 8, 16, {0, 0, 114, 53}, 53, {0, 0, 228, 106}},
        // 7 and 15 do not divide: edges round to the nearest pixel, sizes follow from them.
        {"odd metrics", 7, 15, {7, 13, 102, 18}, 53, {12, 41, 179, 34}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DialogUnits units(row.charWidth, row.charHeight);
        EXPECT_EQ(units.childRect(row.rect, row.parentHeight), row.expected);
    }
}

TEST(DialogUnits, ControlsThatTouchInUnitsTouchInPixels) {
    // The status frame (y 13) sits right on top of the buttons (height 13); side by side buttons
    // ending and starting at the same unit share the edge, for any font size.
    for (int width = 5; width <= 11; ++width) {
        for (int height = 11; height <= 21; ++height) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            const DialogUnits units(width, height);
            const QRect frame = units.childRect({7, 13, 102, 18}, 53);
            const QRect button = units.childRect({7, 0, 42, 13}, 53);
            EXPECT_EQ(frame.top() + frame.height(), button.top());
            const QRect left = units.childRect({7, 0, 51, 13}, 53);
            const QRect right = units.childRect({58, 0, 41, 13}, 53);
            EXPECT_EQ(left.left() + left.width(), right.left());
        }
    }
}

TEST(DialogUnits, FollowTheFontMetrics) {
    QFont font;
    font.setPointSize(20);
    const QFontMetrics metrics(font);
    const DialogUnits units(font);
    EXPECT_EQ(units.averageCharWidth(), metrics.averageCharWidth());
    EXPECT_EQ(units.charHeight(), metrics.height());
    EXPECT_EQ(units.toPixelsX(4), metrics.averageCharWidth());
    EXPECT_EQ(units.toPixelsY(8), metrics.height());
}

TEST(DialogUnits, PlaceWindowsFromTheScreensLowerLeftCorner) {
    const DialogUnits units(8, 16);
    // 67, 22 with a height of 53: the top edge is 75 units (150 pixels) above the bottom.
    EXPECT_EQ(units.screenPosition({67, 22, 114, 53}, QRect(0, 0, 1024, 768)), QPoint(134, 618));
    EXPECT_EQ(units.screenPosition({0, 0, 10, 10}, QRect(100, 50, 800, 600)), QPoint(100, 630));
}

TEST(WindowPosition, CountsYUpFromTheScreensBottom) {
    struct Row {
        const char* name;
        QRect screen;
        QRect frame;
        int y;
    };
    const std::vector<Row> rows = {
        {"middle", {0, 0, 1024, 768}, {50, 368, 400, 300}, 100},
        {"touching the bottom", {0, 0, 1024, 768}, {0, 468, 200, 300}, 0},
        {"partly below the screen", {0, 0, 1024, 768}, {0, 700, 200, 100}, -32},
        {"second screen", {1024, 0, 800, 600}, {1124, 100, 300, 200}, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto record = qv::ui::positionFromGeometry(row.frame, row.screen);
        EXPECT_EQ(record.y, row.y);
        EXPECT_EQ(record.cx, row.frame.width());
        EXPECT_EQ(record.cy, row.frame.height());
        const auto bytes = qv::encodeWindowPosition(record);
        const auto readBack = qv::decodeWindowPosition(bytes.data(), bytes.size());
        ASSERT_TRUE(readBack.has_value());
        EXPECT_EQ(qv::ui::geometryFromPosition(*readBack, row.screen), row.frame);
    }
}

TEST(WindowPosition, FramesArePlacedWholeAndKeptOnTheScreen) {
    QWidget placed;
    const QRect frame(40, 50, 300, 200);
    qv::ui::placeFrame(placed, frame);
    placed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&placed));
    // The frame, not the client, has the place and size asked for.
    EXPECT_EQ(placed.frameGeometry(), frame);
    EXPECT_LT(placed.height(), frame.height());
    EXPECT_EQ(
        qv::ui::geometryFromPosition(qv::ui::framePosition(placed, placed.screen()->geometry()),
                                     placed.screen()->geometry()),
        frame);

    QWidget below;
    const QRect area = below.screen()->availableGeometry();
    below.resize(200, 100);
    below.move(area.right() - 50, area.bottom() - 20);
    qv::ui::keepFrameOnScreen(below);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(below.frameGeometry()); }))
        << below.frameGeometry().x() << "," << below.frameGeometry().y();
}

TEST(WindowPosition, AFrameIsMovedOntoTheAreaAsLittleAsItTakes) {
    const QRect area(0, 0, 1280, 1024);
    struct Row {
        const char* name;
        QRect frame;
        QPoint kept;
    };
    const Row rows[] = {
        {"whole on the area", {100, 200, 400, 300}, {100, 200}},
        {"touching every edge", {0, 0, 1280, 1024}, {0, 0}},
        {"13 pixels below the bottom", {60, 737, 500, 300}, {60, 724}},
        {"past the right edge", {1000, 100, 400, 300}, {880, 100}},
        {"above and left of the area", {-30, -5, 400, 300}, {0, 0}},
        {"past the bottom right corner", {1200, 1000, 400, 300}, {880, 724}},
        {"larger than the area: its top left shows", {300, 400, 1400, 1100}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QRect kept = qv::ui::frameKeptOnArea(row.frame, area);
        EXPECT_EQ(kept.topLeft(), row.kept);
        EXPECT_EQ(kept.size(), row.frame.size());
    }
    // An area that does not start at the origin (a panel on the left and on top).
    EXPECT_EQ(qv::ui::frameKeptOnArea({0, 0, 100, 100}, {40, 30, 800, 600}).topLeft(),
              QPoint(40, 30));
    EXPECT_EQ(qv::ui::frameKeptOnArea({800, 600, 100, 100}, {40, 30, 800, 600}).topLeft(),
              QPoint(740, 530));
}

TEST(WindowPosition, AStoredFramePartlyOffTheScreenIsPlacedOnIt) {
    QWidget placed;
    const QRect area = placed.screen()->availableGeometry();
    // Stored on a larger screen: its right and bottom edges lie beyond this one's.
    const QRect frame(area.right() - 100, area.bottom() - 50, 300, 200);
    qv::ui::placeFrame(placed, frame);
    placed.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&placed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return placed.frameGeometry().size() == frame.size(); }));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(placed.frameGeometry()); }))
        << placed.frameGeometry().x() << "," << placed.frameGeometry().y();
    EXPECT_EQ(placed.frameGeometry().bottomRight(), area.bottomRight());
}

TEST(WindowPosition, ATemplateAtTheScreensFootKeepsItsTitleBarAndFrameOnTheScreen) {
    QWidget dialog;
    const DialogUnits units(dialog.font());
    // On the bottom edge: the frame the window system adds below the client lies off the screen.
    const DialogRect rect{10, 0, 120, 60};
    dialog.setFixedSize(units.toPixels(rect.cx, rect.cy));
    qv::ui::placeAtTemplate(dialog, rect);
    const QRect area = dialog.screen()->availableGeometry();
    EXPECT_EQ(dialog.pos(), units.screenPosition(rect, area));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(dialog.frameGeometry()); }))
        << dialog.frameGeometry().bottom() << " below " << area.bottom();
    EXPECT_EQ(dialog.frameGeometry().bottom(), area.bottom());
}

TEST(PresentationFont, ReadsPointsAndFace) {
    const auto helv = qv::ui::presentationFont(QStringLiteral("8.Helv"));
    ASSERT_TRUE(helv.has_value());
    EXPECT_EQ(helv->pointSize(), 8);
    EXPECT_EQ(helv->styleHint(), QFont::SansSerif);
    // Drawn with the desktop's face, but written back as it was read.
    EXPECT_EQ(QFontInfo(*helv).family(),
              QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    EXPECT_EQ(qv::ui::presentationText(*helv), QStringLiteral("8.Helv"));

    const auto courier = qv::ui::presentationFont(QStringLiteral("12.Courier"));
    ASSERT_TRUE(courier.has_value());
    EXPECT_EQ(courier->pointSize(), 12);
    EXPECT_TRUE(QFontInfo(*courier).fixedPitch());
    EXPECT_EQ(qv::ui::presentationText(*courier), QStringLiteral("12.Courier"));

    const auto other = qv::ui::presentationFont(QStringLiteral("10.DejaVu Serif"));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(qv::ui::presentationText(*other), QStringLiteral("10.DejaVu Serif"));

    for (const char* bad : {"", "Helv", "8.", ".Helv", "x.Helv", "0.Helv", "1000.Helv", "8. "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qv::ui::presentationFont(QString::fromLatin1(bad)).has_value());
    }
}

TEST(WindowSystem, NeedsADisplayForThePlatformInUse) {
    struct Row {
        const char* name;
        const char* platform;
        const char* display;
        const char* wayland;
        bool expected;
    };
    const std::vector<Row> rows = {
        {"nothing set", nullptr, nullptr, nullptr, false},
        {"X display", nullptr, ":0", nullptr, true},
        {"Wayland display", nullptr, nullptr, "wayland-0", true},
        {"empty display", nullptr, "", nullptr, false},
        {"xcb without display", "xcb", nullptr, "wayland-0", false},
        {"xcb with display", "xcb", ":1", nullptr, true},
        {"wayland without display", "wayland", ":1", nullptr, false},
        {"fallback list", "wayland;xcb", ":1", nullptr, true},
        {"offscreen", "offscreen", nullptr, nullptr, true},
        {"vnc with arguments", "vnc:size=800x600", nullptr, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto value = [](const char* text) {
            return text ? std::optional<std::string>(text) : std::nullopt;
        };
        const ScopedEnv platform("QT_QPA_PLATFORM", value(row.platform));
        const ScopedEnv display("DISPLAY", value(row.display));
        const ScopedEnv wayland("WAYLAND_DISPLAY", value(row.wayland));
        EXPECT_EQ(qv::ui::displayConfigured(), row.expected);
    }
}

class MessageBoxTest : public testing::Test {
protected:
    void TearDown() override { qv::ui::setMessageBoxObserverForTesting(nullptr); }
};

TEST_F(MessageBoxTest, CarriesTitleTextButtonsIconAndId) {
    struct Seen {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int windowId = 0;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        bool visible = false;
    } seen;
    qv::ui::setMessageBoxObserverForTesting([&seen](QMessageBox& box) {
        seen = {box.windowTitle(),
                box.text(),
                box.standardButtons(),
                box.icon(),
                box.property("windowId").toInt(),
                box.standardButton(box.defaultButton()),
                box.isVisible()};
        box.button(QMessageBox::Cancel)->click();
    });
    const auto answer = qv::ui::showMessageBox(
        nullptr,
        {QStringLiteral("Error Msg"), QStringLiteral("Something failed"),
         QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Critical, 1001, QMessageBox::Cancel});
    EXPECT_EQ(answer, QMessageBox::Cancel);
    EXPECT_EQ(seen.title, QStringLiteral("Error Msg"));
    EXPECT_EQ(seen.text, QStringLiteral("Something failed"));
    EXPECT_EQ(seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.windowId, 1001);
    EXPECT_EQ(seen.defaultButton, QMessageBox::Cancel);
    EXPECT_TRUE(seen.visible);
}

TEST_F(MessageBoxTest, KeepsTheCallersEventsFlowingWhileOpen) {
    // A box opened while another is open: both are observed, the inner one answered first.
    std::vector<QString> opened;
    QPointer<QMessageBox> outer;
    qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
        opened.push_back(box.text());
        if (opened.size() == 1) {
            outer = &box;
            qv::ui::showMessageBox(nullptr, {QStringLiteral("T"), QStringLiteral("second")});
            outer->button(QMessageBox::Ok)->click();
        } else {
            box.button(QMessageBox::Ok)->click();
        }
    });
    EXPECT_EQ(qv::ui::showMessageBox(nullptr, {QStringLiteral("T"), QStringLiteral("first")}),
              QMessageBox::Ok);
    EXPECT_EQ(opened, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second")}));
}

// Boxes owned by the desktop would all open at the screen's centre: two open at once would look
// like one box that does not close. Each opens offset from the newest one still open.
TEST_F(MessageBoxTest, OpensEachBoxOffsetFromTheNewestStillOpen) {
    const qv::ui::MessageBoxContent content{QStringLiteral("Error"), QStringLiteral("Failed")};
    std::vector<QRect> placed; // each box's frame as it opened, in order
    qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
        placed.push_back(box.frameGeometry());
        if (placed.size() == 1) {
            qv::ui::showMessageBox(nullptr, content); // opens a third one while open
            qv::ui::showMessageBox(nullptr, content); // after those two closed
        } else if (placed.size() == 2) {
            qv::ui::showMessageBox(nullptr, content);
        }
        box.button(QMessageBox::Ok)->click();
    });
    qv::ui::showMessageBox(nullptr, content);
    qv::ui::showMessageBox(nullptr, content);

    ASSERT_EQ(placed.size(), 5u);
    const QPoint first = placed[0].topLeft();
    const QPoint step = placed[1].topLeft() - first;
    // Below and to the right, by the same step each time.
    EXPECT_GT(step.x(), 0);
    EXPECT_EQ(step.y(), step.x());
    EXPECT_EQ(placed[2].topLeft(), first + 2 * step);
    // The newest box still open is the first one again.
    EXPECT_EQ(placed[3].topLeft(), first + step);
    // With none open, a box opens where the first one did.
    EXPECT_EQ(placed[4].topLeft(), first);
}

} // namespace
