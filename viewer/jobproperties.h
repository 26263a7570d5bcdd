#pragma once
// "Job properties...": the chosen print queue's own settings for the report (paper, orientation,
// copies, two-sided printing, colour), as that queue offers them. It shows one queue and never
// another printer: the queue is chosen in "Printing Options" alone.

#include <QDialog>
#include <QList>
#include <QPageSize>
#include <QPrinter>

class QComboBox;
class QPrinterInfo;
class QSpinBox;

namespace qv {

// What a queue offers for a job; empty lists leave that choice to the queue.
struct QueueOffer {
    QList<QPageSize> paperSizes;
    QList<QPrinter::DuplexMode> duplexModes;
    QList<QPrinter::ColorMode> colorModes;
};
QueueOffer queueOffer(const QPrinterInfo& queue);

class JobPropertiesDialog : public QDialog {
    Q_OBJECT

public:
    // The choices, by object name, for tests.
    static constexpr const char* kPaper = "paper";
    static constexpr const char* kOrientation = "orientation";
    static constexpr const char* kCopies = "copies";
    static constexpr const char* kDuplex = "duplex";
    static constexpr const char* kColor = "color";

    // Shows printer's settings; OK sets the choices on printer, Cancel leaves it as it was.
    // queueName titles the dialog (empty: none).
    JobPropertiesDialog(QPrinter& printer, const QueueOffer& offer, const QString& queueName,
                        QWidget* parent = nullptr);

    void accept() override;

private:
    QComboBox* addChoice(const char* name);

    QPrinter& m_printer;
    QList<QPageSize> m_paperSizes; // as the paper choice lists them
    QComboBox* m_paper = nullptr;
    QComboBox* m_orientation = nullptr;
    QSpinBox* m_copies = nullptr;
    QComboBox* m_duplex = nullptr;
    QComboBox* m_color = nullptr;
};

} // namespace qv
