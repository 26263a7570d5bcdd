#pragma once
// The "Add Calendar" dialog: a name for a new calendar. "Add" adds it to the calendar list (a
// reserved or already defined name is refused with the error box and stores nothing); "Add",
// "Cancel" and Escape all end the dialog.

#include <QDialog>

#include <optional>
#include <string>

class QLineEdit;

namespace qv {

class Profile;

namespace workplan {

class AddCalendarDialog : public QDialog {
    Q_OBJECT

public:
    // The controls by their ids in the old dialog template.
    enum ControlId {
        NameField = 4002,
        NameLabel = 4003,
        CancelButton = 4005,
        AddButton = 4006,
    };

    explicit AddCalendarDialog(Profile& profile, QWidget* parent = nullptr);

    QWidget* control(ControlId id) const;
    // The name the dialog stored; nullopt when it stored none.
    const std::optional<std::string>& addedName() const { return m_added; }

private:
    void add();

    Profile& m_profile;
    QLineEdit* m_name = nullptr;
    std::optional<std::string> m_added;
};

} // namespace workplan
} // namespace qv
