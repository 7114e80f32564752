/*
 * Packs a form's labels and its two starting texts into one map with fixed keys; the optional
 * "clear" label becomes an empty string, so the key is present whether or not there is one.
 */
#include "ui/view/amount_form.h"

#include "ui/view/qt_text.h"

namespace tq::ui {

QVariantMap amountFormMap(const AmountForm& labels, const AmountFields& fields) {
  return {{QStringLiteral("amount"), qs(fields.amount)},
          {QStringLiteral("currency"), qs(fields.currency)},
          {QStringLiteral("amountPlaceholder"), qs(labels.amountPlaceholder)},
          {QStringLiteral("currencyPlaceholder"), qs(labels.currencyPlaceholder)},
          {QStringLiteral("currencyHelp"), qs(labels.currencyHelp)},
          {QStringLiteral("save"), qs(labels.save)},
          {QStringLiteral("cancel"), qs(labels.cancel)},
          {QStringLiteral("clear"), labels.clear ? qs(*labels.clear) : QString()}};
}

}  // namespace tq::ui
