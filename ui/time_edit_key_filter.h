#pragma once

#include <functional>

#include <QObject>

class QChar;
class QEvent;
class QLineEdit;

// Hands each character typed into a time edit to the window's key handler
// before the edit takes it; the handler drops a character by setting it to
// 0. Focus and editing keys pass untouched.
class TimeEditKeyFilter : public QObject {
public:
    using KeyHandler = std::function<void(QObject* edit, QChar& key)>;

    TimeEditKeyFilter(KeyHandler handler, QObject* parent);
    void watch(QLineEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyHandler handler_;
};
