// The map an amount form in the views reads (BillingAmountEditor.qml): its
// labels and the text its two fields start with. A form without a "clear"
// label carries an empty one, which the view does not show.
#pragma once

#include <QVariantMap>

#include "ui/presentation/billing_texts.h"

namespace tq::ui {

QVariantMap amountFormMap(const AmountForm& labels, const AmountFields& fields);

}  // namespace tq::ui
