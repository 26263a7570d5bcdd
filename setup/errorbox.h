#pragma once
// The notebook's error box: owned by the desktop, titled "Error Message ", an OK button and the
// error icon.

#include <QString>

namespace qv::workplan {

void showErrorBox(const QString& text);

} // namespace qv::workplan
