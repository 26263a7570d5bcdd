#pragma once
// Font presentation parameters as the old windows stored them: "<points>.<face>", for example
// "8.Helv". The old faces map to the desktop's own: Helv to the sans face, Tms Rmn to the serif
// face, Courier to the fixed face; any other face name is asked for as it is. A font keeps the
// face name it was asked for, so "12.Helv" reads back as "12.Helv" whatever face draws it.

#include <QFont>
#include <QString>

#include <optional>

namespace qv::ui {

// nullopt when the text is not "<points>.<face>" with points from 1 to 999 and a face.
std::optional<QFont> presentationFont(const QString& text);

// The "<points>.<face>" text for a font: its point size, whole, and the face it asked for.
QString presentationText(const QFont& font);

} // namespace qv::ui
