/*
 * Builds a dialog from a printer's present settings and a queue's offer, and writes the choices
 * back to the printer on OK. queueOffer reads the lists from the queue; the constructor fills one
 * control from each and adds the printer's own paper size or one-sided printing where the offer
 * lacks it. Nothing touches the printer until accept(), so Cancel needs no undo. The dialog keeps
 * a reference to the printer, which must outlive it.
 */
#include "viewer/jobproperties.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPageLayout>
#include <QPrinterInfo>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace qv {

namespace {

constexpr int kMostCopies = 999;

QString duplexText(QPrinter::DuplexMode mode) {
    switch (mode) {
    case QPrinter::DuplexLongSide:
        return QStringLiteral("Two-sided, long edge");
    case QPrinter::DuplexShortSide:
        return QStringLiteral("Two-sided, short edge");
    case QPrinter::DuplexAuto:
        return QStringLiteral("As the queue chooses");
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case QPrinter::DuplexNone:
        break;
    }
    return QStringLiteral("One-sided");
}

// Selects the item whose data is value, if there is one.
void selectData(QComboBox& box, const QVariant& value) {
    // findData gives -1 for an unknown value; the box then keeps its current item, which is the
    // first one after filling.
    if (const int index = box.findData(value); index >= 0)
        box.setCurrentIndex(index);
}

} // namespace

QueueOffer queueOffer(const QPrinterInfo& queue) {
    QueueOffer offer;
    // The same size may be listed as plain and borderless: each size once, in the queue's order.
    for (const QPageSize& size : queue.supportedPageSizes()) {
        // Sizes count as the same by id, so a borderless variant listed after the plain size is
        // dropped.
        if (std::ranges::none_of(offer.paperSizes,
                                 [&](const QPageSize& kept) { return kept.id() == size.id(); }))
            offer.paperSizes.push_back(size);
    }
    offer.duplexModes = queue.supportedDuplexModes();
    offer.colorModes = queue.supportedColorModes();
    return offer;
}

JobPropertiesDialog::JobPropertiesDialog(QPrinter& printer, const QueueOffer& offer,
                                         const QString& queueName, QWidget* parent)
    : QDialog(parent), m_printer(printer) {
    setWindowTitle(queueName.isEmpty() ? QStringLiteral("Job properties")
                                       : QStringLiteral("Job properties: ") + queueName);
    auto* form = new QFormLayout;

    m_paper = addChoice(kPaper);
    const QPageSize current = printer.pageLayout().pageSize();
    m_paperSizes = offer.paperSizes;
    const auto isCurrent = [&](const QPageSize& size) { return size.isEquivalentTo(current); };
    // With the current size put in front when the offer lacks it, the search below always finds an
    // item, and OK without a change keeps the paper.
    if (std::ranges::none_of(m_paperSizes, isCurrent))
        m_paperSizes.prepend(current);
    for (const QPageSize& size : m_paperSizes)
        m_paper->addItem(size.name());
    // The box holds names only: item i stands for m_paperSizes[i], and accept() relies on that, so
    // the box must not be sorted or filtered by itself.
    m_paper->setCurrentIndex(
        static_cast<int>(std::ranges::find_if(m_paperSizes, isCurrent) - m_paperSizes.begin()));
    form->addRow(QStringLiteral("&Paper:"), m_paper);

    m_orientation = addChoice(kOrientation);
    m_orientation->addItem(QStringLiteral("Portrait"), QPageLayout::Portrait);
    m_orientation->addItem(QStringLiteral("Landscape"), QPageLayout::Landscape);
    selectData(*m_orientation, printer.pageLayout().orientation());
    form->addRow(QStringLiteral("&Orientation:"), m_orientation);

    m_copies = new QSpinBox(this);
    m_copies->setObjectName(QString::fromLatin1(kCopies));
    m_copies->setRange(1, kMostCopies);
    // A count outside the range is moved to its nearest end: 0 shows as 1, and 1500 as 999.
    m_copies->setValue(std::clamp(printer.copyCount(), 1, kMostCopies));
    form->addRow(QStringLiteral("&Copies:"), m_copies);

    m_duplex = addChoice(kDuplex);
    QList<QPrinter::DuplexMode> duplexModes = offer.duplexModes;
    // One-sided printing can be chosen even if the queue does not list it. An empty offer thus
    // gives one item, and the box is disabled below.
    if (!duplexModes.contains(QPrinter::DuplexNone))
        duplexModes.prepend(QPrinter::DuplexNone);
    for (const QPrinter::DuplexMode mode : duplexModes)
        m_duplex->addItem(duplexText(mode), mode);
    selectData(*m_duplex, printer.duplex());
    m_duplex->setEnabled(m_duplex->count() > 1);
    form->addRow(QStringLiteral("&Sides:"), m_duplex);

    m_color = addChoice(kColor);
    // Without an offer the printer's present mode is the only item, so accept() sets the same mode
    // again.
    const QList<QPrinter::ColorMode> colorModes =
        offer.colorModes.isEmpty() ? QList<QPrinter::ColorMode>{printer.colorMode()}
                                   : offer.colorModes;
    for (const QPrinter::ColorMode mode : colorModes)
        m_color->addItem(mode == QPrinter::Color ? QStringLiteral("Colour")
                                                 : QStringLiteral("Grey scale"),
                         mode);
    selectData(*m_color, printer.colorMode());
    m_color->setEnabled(m_color->count() > 1);
    form->addRow(QStringLiteral("Co&lour:"), m_color);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so this connection reaches the override below, which stores the choices
    // before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Wide enough for its title, which names the queue, beside the frame's buttons.
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 8 * fontMetrics().height());
}

QComboBox* JobPropertiesDialog::addChoice(const char* name) {
    auto* box = new QComboBox(this);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

void JobPropertiesDialog::accept() {
    // The index is valid because the list holds at least the current size.
    m_printer.setPageSize(m_paperSizes.at(m_paper->currentIndex()));
    m_printer.setPageOrientation(
        static_cast<QPageLayout::Orientation>(m_orientation->currentData().toInt()));
    m_printer.setCopyCount(m_copies->value());
    // A disabled box still has its single item, so this data is present even when there was
    // nothing to choose.
    m_printer.setDuplex(static_cast<QPrinter::DuplexMode>(m_duplex->currentData().toInt()));
    m_printer.setColorMode(static_cast<QPrinter::ColorMode>(m_color->currentData().toInt()));
    // Closes the dialog last, so whoever waits for the result finds the printer fully set.
    QDialog::accept();
}

} // namespace qv
