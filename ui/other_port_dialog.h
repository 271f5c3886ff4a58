#pragma once

#include <QDialog>

#include "port_address.h"

class QLabel;
class QLineEdit;

// "Other..." of the COM port list: asks for a device path or a device
// server's address. Enter accepts; an entry the port parser refuses stays in
// the field with the parser's reason beneath it.
class OtherPortDialog : public QDialog {
    Q_OBJECT

public:
    explicit OtherPortDialog(QWidget* owner = nullptr);

    // The accepted port.
    const PortAddress& address() const { return address_; }

    void accept() override;

private:
    QLineEdit* field_;
    QLabel* problem_;
    PortAddress address_;
};
