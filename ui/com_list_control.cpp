#include "com_list_control.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>

#include "other_port_dialog.h"
#include "port_list.h"

ComListControl::ComListControl(QComboBox* list) : QObject(list), list_(list), choices_(list->count())
{
    refresh();
    // "Other..." asks for the port first; `chosen` then comes once for the
    // port that was chosen, and not at all when the question is cancelled.
    connect(list_, &QComboBox::currentIndexChanged, this, &ComListControl::portItemChosen);
    // Comes after the change, and also when the chosen item is picked again.
    connect(list_, &QComboBox::activated, this, [this] { chosenByOperator_ = true; });
    list_->installEventFilter(this);
}

PortAddress ComListControl::portAddress() const { return choices_.addressAt(list_->currentIndex()); }

void ComListControl::refresh()
{
    const QSignalBlocker quiet(list_);
    const int current = list_->currentIndex();
    const PortAddress chosen = portAddress();
    choices_.refresh(ListSerialPorts(), chosen);
    showPortChoices();
    list_->setCurrentIndex(current < 0 ? -1 : choices_.indexOf(chosen));
    previousPortItem_ = list_->currentIndex();
    showChosenPortTip();
}

void ComListControl::choose(const PortAddress& port) { list_->setCurrentIndex(choices_.indexOf(port)); }

// The list's items as the model has them; the form's own COM items stay.
void ComListControl::showPortChoices()
{
    const auto& items = choices_.items();
    while (list_->count() > choices_.fixedItems())
        list_->removeItem(list_->count() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int index = static_cast<int>(i);
        if (index >= choices_.fixedItems())
            list_->addItem(QString::fromStdString(items[i].text));
        list_->setItemData(index, QString::fromStdString(items[i].tip), Qt::ToolTipRole);
        list_->setItemData(index, items[i].inUse.empty() ? QVariant() : QVariant(QColor(Qt::gray)),
                           Qt::ForegroundRole);
    }
    // The list itself stays as narrow as the form has it; its popup grows to
    // show the longest name.
    const QFontMetrics metrics(list_->view()->font());
    int widest = 0;
    for (int i = 0; i < list_->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(list_->itemText(i)));
    list_->view()->setMinimumWidth(widest + 24);
}

// The closed list is too narrow for a long path: it shows the whole one,
// and the device behind a COM name, on hover.
void ComListControl::showChosenPortTip()
{
    const int index = list_->currentIndex();
    const auto& items = choices_.items();
    list_->setToolTip(index >= 0 && index < static_cast<int>(items.size())
                          ? QString::fromStdString(items[static_cast<std::size_t>(index)].tip)
                          : QString());
}

void ComListControl::portItemChosen(int index)
{
    if (choices_.isOther(index) && !askOtherPort()) {
        showChosenPortTip();
        return;
    }
    previousPortItem_ = list_->currentIndex();
    chosenByOperator_ = false;
    showChosenPortTip();
    emit chosen();
}

// False when cancelled: the list is back on the port that was chosen, and
// nothing changed.
bool ComListControl::askOtherPort()
{
    OtherPortDialog dialog(list_->window());
    const QSignalBlocker quiet(list_);
    if (dialog.exec() != QDialog::Accepted) {
        list_->setCurrentIndex(previousPortItem_);
        return false;
    }
    const int index = choices_.addOther(dialog.address());
    showPortChoices();
    list_->setCurrentIndex(index);
    return true;
}

// Adapters come and go: the list is read again as it opens.
bool ComListControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != list_)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        refresh();
    } else if (event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const bool alt = press->modifiers() & Qt::AltModifier;
        if (press->key() == Qt::Key_F4 || press->key() == Qt::Key_Space ||
            (alt && (press->key() == Qt::Key_Down || press->key() == Qt::Key_Up)))
            refresh();
    }
    return false;
}
