#include "other_port_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "port_address.h"

OtherPortDialog::OtherPortDialog(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Other Port"));
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Device path, or a device server's address\n(%1):")
                                  .arg(QString::fromStdString(DeviceServerForms())),
                              this);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("portField"));
    field_->setMinimumWidth(320);
    prompt->setBuddy(field_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("portProblem"));
    problem_->setWordWrap(true);
    QPalette red = problem_->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    problem_->setPalette(red);
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &OtherPortDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OtherPortDialog::reject);
    layout->addWidget(prompt);
    layout->addWidget(field_);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    field_->setFocus();
}

void OtherPortDialog::accept()
{
    std::string problem;
    const auto address = PortAddress::Parse(field_->text().trimmed().toStdString(), problem);
    if (!address) {
        problem_->setText(QString::fromStdString(problem));
        problem_->show();
        // A wrapped label's height depends on its width, which the layout
        // does not ask again: the dialog grows to show the whole reason.
        problem_->setMinimumHeight(problem_->heightForWidth(field_->width()));
        adjustSize();
        field_->setFocus();
        field_->selectAll();
        return;
    }
    address_ = *address;
    QDialog::accept();
}
