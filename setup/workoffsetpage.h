#pragma once
// The notebook's third page, "Work Offset": the hours after midnight (0 to 24) at which jobs held
// back by a dependency are rescheduled. Every change of the spin button is stored as "OFFSET" at
// once. A stored value outside 0..24 is shown at the nearest end and is not written back until
// the user changes it.

#include <QWidget>

class QSpinBox;

namespace qv {

class Profile;

namespace workplan {

class WorkOffsetPage : public QWidget {
    Q_OBJECT

public:
    // The controls by their ids in the old dialog template.
    enum ControlId {
        ExplanationLine1 = 1009,
        ExplanationLine2 = 1010,
        ExplanationLine3 = 1011,
        HoursSpin = 1012,
    };

    // profile must outlive the page.
    explicit WorkOffsetPage(Profile& profile, QWidget* parent = nullptr);

    QSpinBox* hours() const { return m_hours; }
    QWidget* control(ControlId id) const;

private:
    void store(int hours);

    Profile& m_profile;
    QSpinBox* m_hours = nullptr;
};

} // namespace workplan
} // namespace qv
