/*
 * Builds a small fixed-size dialog from a table of controls and tries to store the entered name as
 * a new calendar. The constructor creates each control, names it by its id and places it;
 * control() finds it again by that name. The Add button runs add(), which records the name only
 * when the profile took it and then ends the dialog in every case. Callers therefore learn the
 * outcome from addedName(), not from the dialog's result code.
 */
#include "setup/addcalendardialog.h"

#include "platform/ui/dialogunits.h"
#include "setup/errorbox.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>

namespace qv::workplan {

namespace {

constexpr ui::DialogRect kDialogRect{0, 0, 160, 60};
// The entry field's own limit: the longest name a calendar can have.
constexpr int kNameLimit = 32;

using ControlTemplate = ui::ControlTemplate<AddCalendarDialog::ControlId>;

// Positions are in dialog units and are converted with the dialog's font when the controls are
// placed.
constexpr std::array kControls{
    ControlTemplate{AddCalendarDialog::NameLabel, "New Calendar Name", {8, 44, 144, 9}},
    ControlTemplate{AddCalendarDialog::NameField, "", {8, 28, 144, 12}},
    ControlTemplate{AddCalendarDialog::AddButton, "Add", {8, 6, 40, 14}},
    ControlTemplate{AddCalendarDialog::CancelButton, "Cancel", {56, 6, 40, 14}},
};

} // namespace

AddCalendarDialog::AddCalendarDialog(Profile& profile, QWidget* parent)
    : QDialog(parent), m_profile(profile) {
    setWindowTitle(QStringLiteral("Add Calendar"));
    const ui::DialogUnits units(font());
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromLatin1(entry.text);
        switch (entry.id) {
        case NameLabel:
            widget = new QLabel(text, this);
            break;
        case NameField:
            m_name = new QLineEdit(this);
            m_name->setMaxLength(kNameLimit);
            widget = m_name;
            break;
        case AddButton:
        case CancelButton: {
            auto* button = new QPushButton(text, this);
            if (entry.id == AddButton)
                connect(button, &QPushButton::clicked, this, &AddCalendarDialog::add);
            else
                connect(button, &QPushButton::clicked, this, &QDialog::reject);
            widget = button;
            break;
        }
        }
        // control() searches by this same number, so both must form the name alike.
        widget->setObjectName(QString::number(static_cast<int>(entry.id)));
        units.place(*widget, entry.rect, kDialogRect.cy);
    }
    setFixedSize(units.toPixels(kDialogRect.cx, kDialogRect.cy));
    // Possible only after the loop, which creates the field from its table entry.
    m_name->setFocus();
}

// Null when no direct child carries the id.
QWidget* AddCalendarDialog::control(ControlId id) const {
    return findChild<QWidget*>(QString::number(static_cast<int>(id)), Qt::FindDirectChildrenOnly);
}

void AddCalendarDialog::add() {
    const std::string name = m_name->text().toStdString();
    switch (qv::addCalendar(m_profile, name)) {
    case AddCalendarResult::Added:
        // The only place that sets m_added; a refusal or a failure leaves it empty.
        m_added = name;
        break;
    case AddCalendarResult::AlreadyDefined:
        showErrorBox(QStringLiteral("This calnedar name has already been defined!"));
        break;
    case AddCalendarResult::Failed:
        showErrorBox(QStringLiteral("cannot add the calendar: ") +
                     QString::fromStdString(m_profile.lastError()));
        break;
    }
    // Stored or not, the dialog ends.
    accept();
}

} // namespace qv::workplan
