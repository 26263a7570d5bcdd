#pragma once
// The notebook's second page, "Workdays": a check box for each day of the week, Sunday first,
// checked for the company workdays. The boxes are stored as "WORKDAYS" when the window closes,
// every time.

#include <QWidget>

class QCheckBox;

namespace qv {

class Profile;

namespace workplan {

class WorkdaysPage : public QWidget {
    Q_OBJECT

public:
    // The controls by their ids in the old dialog template; day box 1002 + n is weekday n.
    enum ControlId {
        SundayBox = 1002,
        SaturdayBox = 1008,
        Title = 2002,
        DayFrame = 2003,
    };

    // Checks the boxes of the stored workdays; profile must outlive the page.
    explicit WorkdaysPage(Profile& profile, QWidget* parent = nullptr);

    QCheckBox* dayBox(int weekday) const;
    QWidget* control(int id) const;
    // Stores the boxes as "WORKDAYS"; false when the profile could not be written.
    [[nodiscard]] bool save();

private:
    Profile& m_profile;
};

} // namespace workplan
} // namespace qv
