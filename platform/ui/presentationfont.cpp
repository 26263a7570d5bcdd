#include "platform/ui/presentationfont.h"

#include <QFontDatabase>

namespace qv::ui {

std::optional<QFont> presentationFont(const QString& text) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == text.size() - 1)
        return std::nullopt;
    bool isNumber = false;
    const int points = text.left(dot).toInt(&isNumber);
    if (!isNumber || points < 1 || points > 999)
        return std::nullopt;
    const QString face = text.mid(dot + 1).trimmed();
    if (face.isEmpty())
        return std::nullopt;

    QFont font;
    if (face.compare(QLatin1String("Helv"), Qt::CaseInsensitive) == 0 ||
        face.compare(QLatin1String("Helvetica"), Qt::CaseInsensitive) == 0) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    } else if (face.compare(QLatin1String("Tms Rmn"), Qt::CaseInsensitive) == 0) {
        font.setFamily(QStringLiteral("Serif"));
        font.setStyleHint(QFont::Serif);
    } else if (face.compare(QLatin1String("Courier"), Qt::CaseInsensitive) == 0) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::TypeWriter);
    } else {
        font.setFamily(face);
    }
    font.setPointSize(points);
    return font;
}

QString presentationText(const QFont& font) {
    return QString::number(font.pointSize()) + QLatin1Char('.') + font.family();
}

} // namespace qv::ui
