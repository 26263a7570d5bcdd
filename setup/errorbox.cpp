/*
 * Shows the notebook's error texts through the shared message box helper, with a null parent and a
 * fixed box id.
 */
#include "setup/errorbox.h"

#include "platform/ui/messagebox.h"

namespace qv::workplan {

namespace {

constexpr int kErrorBoxId = 100;

} // namespace

void showErrorBox(const QString& text) {
    ui::showMessageBox(nullptr, {QStringLiteral("Error Message "), text, QMessageBox::Ok,
                                 QMessageBox::Critical, kErrorBoxId});
}

} // namespace qv::workplan
