/*
 * Lays out a title, a frame and seven day boxes in dialog units and carries the boxes' states from
 * and to the profile. Each control's object name is its numeric id, which is how dayBox() and
 * control() find it again. The profile is read once, in the constructor; later ticks live only in
 * the boxes until save() collects them.
 */
#include "setup/workdayspage.h"

#include "platform/ui/dialogunits.h"
#include "platform/ui/presentationfont.h"
#include "shared/settings/settings.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>

#include <array>

namespace qv::workplan {

namespace {

// The y values grow upwards: the frame reaches from 20 to 128, and the title stands above it at
// 132. The page height is handed to place() with each rectangle.
constexpr ui::DialogRect kPageRect{0, 0, 200, 150};
constexpr ui::DialogRect kTitleRect{20, 132, 170, 14};
constexpr ui::DialogRect kFrameRect{20, 20, 110, 108};
// Sunday's box at the top, each next day one row lower.
constexpr ui::DialogRect kSundayRect{30, 110, 90, 12};
constexpr int kDayStep = 14;

constexpr std::array kDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};

} // namespace

WorkdaysPage::WorkdaysPage(Profile& profile, QWidget* parent)
    : QWidget(parent), m_profile(profile) {
    const ui::DialogUnits units(font());

    auto* title = new QLabel(QStringLiteral("Company Workdays"), this);
    title->setObjectName(QString::number(Title));
    QPalette red = title->palette();
    red.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0x00));
    title->setPalette(red);
    // When the font cannot be had, the title keeps the font it has.
    if (const auto courier = ui::presentationFont(QStringLiteral("14.Courier")))
        title->setFont(*courier);
    units.place(*title, kTitleRect, kPageRect.cy);

    auto* frame = new QFrame(this);
    frame->setObjectName(QString::number(DayFrame));
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    units.place(*frame, kFrameRect, kPageRect.cy);

    const Workdays workdays = readWorkdays(m_profile);
    for (int weekday = 0; weekday < 7; ++weekday) {
        auto* box =
            new QCheckBox(QString::fromLatin1(kDayNames[static_cast<std::size_t>(weekday)]), this);
        box->setObjectName(QString::number(SundayBox + weekday));
        box->setChecked(workdays[static_cast<std::size_t>(weekday)]);
        ui::DialogRect rect = kSundayRect;
        // Subtracting moves down: Monday is at 96 and Saturday at 110 - 6 * 14 = 26, still above
        // the frame's lower edge at 20.
        rect.y -= weekday * kDayStep;
        units.place(*box, rect, kPageRect.cy);
    }
}

// Weekdays run from 0 (Sunday) to 6; a number without a check box gives null. save() uses the
// result untested, which holds because the constructor makes all seven.
QCheckBox* WorkdaysPage::dayBox(int weekday) const {
    return findChild<QCheckBox*>(QString::number(SundayBox + weekday), Qt::FindDirectChildrenOnly);
}

QWidget* WorkdaysPage::control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

bool WorkdaysPage::save() {
    Workdays workdays{};
    for (int weekday = 0; weekday < 7; ++weekday)
        workdays[static_cast<std::size_t>(weekday)] = dayBox(weekday)->isChecked();
    return writeWorkdays(m_profile, workdays);
}

} // namespace qv::workplan
