/*
 * Shows the work offset in a spin box and writes each change to the profile through store(). The
 * constructor walks the control table, making a spin box for HoursSpin and a label for each other
 * entry, and names each by its id so that control() can find it. When a write fails, an error box
 * tells so and the spin box keeps the new value.
 */
#include "setup/workoffsetpage.h"

#include "platform/ui/dialogunits.h"
#include "setup/errorbox.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"

#include <QLabel>
#include <QSpinBox>

#include <algorithm>
#include <array>

namespace qv::workplan {

namespace {

constexpr ui::DialogRect kPageRect{0, 0, 200, 150};
constexpr int kMinOffset = 0;
constexpr int kMaxOffset = 24;

using ControlTemplate = ui::ControlTemplate<WorkOffsetPage::ControlId>;

// The table must keep its HoursSpin entry, since the constructor uses m_hours right after the
// loop. That entry's text is not used.
constexpr std::array kControls{
    ControlTemplate{
        WorkOffsetPage::ExplanationLine1, "Enter # hours from midnight ", {10, 132, 188, 9}},
    ControlTemplate{WorkOffsetPage::ExplanationLine2,
                    "when all jobs will be rescheduled if they did",
                    {10, 122, 188, 9}},
    ControlTemplate{
        WorkOffsetPage::ExplanationLine3, "not run because of a dependency", {10, 112, 188, 9}},
    ControlTemplate{WorkOffsetPage::HoursSpin, "", {10, 90, 36, 14}},
};

} // namespace

WorkOffsetPage::WorkOffsetPage(Profile& profile, QWidget* parent)
    : QWidget(parent), m_profile(profile) {
    const ui::DialogUnits units(font());
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        if (entry.id == HoursSpin) {
            m_hours = new QSpinBox(this);
            m_hours->setRange(kMinOffset, kMaxOffset);
            widget = m_hours;
        } else {
            widget = new QLabel(QString::fromLatin1(entry.text), this);
        }
        widget->setObjectName(QString::number(static_cast<int>(entry.id)));
        units.place(*widget, entry.rect, kPageRect.cy);
    }
    // A stored 30 shows as 24 and a stored -3 as 0.
    m_hours->setValue(std::clamp(readWorkOffset(m_profile), kMinOffset, kMaxOffset));
    // Connected only now: showing the stored value writes nothing back.
    connect(m_hours, &QSpinBox::valueChanged, this, &WorkOffsetPage::store);
}

QWidget* WorkOffsetPage::control(ControlId id) const {
    return findChild<QWidget*>(QString::number(static_cast<int>(id)), Qt::FindDirectChildrenOnly);
}

// A spin box also reports values while they are being typed, so entering 12 into the emptied field
// stores 1 and then 12.
void WorkOffsetPage::store(int hours) {
    if (!writeWorkOffset(m_profile, hours))
        showErrorBox(QStringLiteral("cannot store the work offset: ") +
                     QString::fromStdString(m_profile.lastError()));
}

} // namespace qv::workplan
