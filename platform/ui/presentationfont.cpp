/*
 * Reads a font from "<points>.<face>" text and writes it back. A few old face names are looked up
 * in a table that supplies a style hint and a desktop family to draw with, while the font itself
 * keeps the name it was given.
 */
#include "platform/ui/presentationfont.h"

#include <QFontDatabase>
#include <QStringList>

namespace qv::ui {

namespace {

struct OldFace {
    QLatin1StringView name;
    QFont::StyleHint hint;

    // The hint alone picks the family; a hint without a case of its own, such as SansSerif, gets
    // the general desktop font.
    QString desktopFamily() const {
        switch (hint) {
        case QFont::TypeWriter:
            return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
        case QFont::Serif:
            return QStringLiteral("Serif");
        default:
            return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        }
    }
};

constexpr OldFace kOldFaces[] = {
    {QLatin1StringView("Helv"), QFont::SansSerif},
    {QLatin1StringView("Helvetica"), QFont::SansSerif},
    {QLatin1StringView("Tms Rmn"), QFont::Serif},
    {QLatin1StringView("Courier"), QFont::TypeWriter},
};

const OldFace* oldFace(const QString& face) {
    for (const OldFace& old : kOldFaces) {
        if (face.compare(old.name, Qt::CaseInsensitive) == 0)
            return &old;
    }
    return nullptr;
}

} // namespace

std::optional<QFont> presentationFont(const QString& text) {
    // The first dot divides the text, so a face may contain further dots. A missing dot gives -1
    // and is refused together with a leading one.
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

    // An old face keeps its name, so that the text written back is the one that was read; Qt
    // draws it with the desktop's face through a substitution.
    QFont font;
    font.setFamily(face);
    if (const OldFace* old = oldFace(face)) {
        font.setStyleHint(old->hint);
        // Substitutions apply to the whole application, so one is added only if the face has none
        // yet; repeated calls do not pile up entries.
        if (QFont::substitutes(face).isEmpty())
            QFont::insertSubstitution(face, old->desktopFamily());
    }
    font.setPointSize(points);
    return font;
}

// A font sized in pixels has point size -1, which presentationFont would not read back.
QString presentationText(const QFont& font) {
    return QString::number(font.pointSize()) + QLatin1Char('.') + font.family();
}

} // namespace qv::ui
