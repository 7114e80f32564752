/*
 * Presents a list of pointers to receipts as a Qt list model. setRows() turns the difference
 * between the old and new lists into remove, insert and change signals, or a reset when kept rows
 * changed order. data() computes its values on each call from the receipt, the billing records and
 * the view model's id sets, and caches none of them, so a change in those sources reaches the view
 * through setProjectNames(), openStateChanged() or outcomesChanged().
 */
#include "ui/view/day_receipts_model.h"

#include <string_view>
#include <unordered_set>

#include <QVariantList>
#include <QVariantMap>

#include "core/pricing/codex_credit_estimate.h"
#include "ui/presentation/billing_texts.h"
#include "ui/presentation/receipt_texts.h"
#include "ui/view/amount_form.h"
#include "ui/view/qt_text.h"

namespace tq::ui {

namespace {

// One block per model, its lines in fixed order: fresh and output, cache, reasoning if there is
// any, token source, price if there is one.
QVariantList modelBlocks(const std::vector<ModelDetails>& models) {
  QVariantList blocks;
  for (const ModelDetails& m : models) {
    QStringList lines{qs(m.freshAndOutput), qs(m.cache)};
    if (m.reasoning) lines.append(qs(*m.reasoning));
    lines.append(qs(m.tokenSource));
    if (m.price) lines.append(qs(*m.price));
    blocks.append(QVariantMap{{QStringLiteral("name"), qs(m.name)}, {QStringLiteral("lines"), lines}});
  }
  return blocks;
}

const char* badgeKindName(OutcomeBadge::Kind kind) {
  switch (kind) {
    case OutcomeBadge::Kind::unverified: return "unverified";
    case OutcomeBadge::Kind::included: return "included";
    case OutcomeBadge::Kind::extra: return "extra";
  }
  return "unverified";
}

}  // namespace

DayReceiptsModel::DayReceiptsModel(const BillingRecords* billing, std::string locale, QObject* parent)
    : QAbstractListModel(parent), billing_(billing), locale_(std::move(locale)) {}

// Works in three steps: check that the kept rows still follow the same order, remove the gone
// rows, then walk both lists to refresh and insert. Rows are matched by receipt id, not by
// pointer, since a new report may hold the same receipt at another address.
void DayReceiptsModel::setRows(std::shared_ptr<const std::vector<Receipt>> owner,
                               std::vector<const Receipt*> rows) {
  const int countBefore = static_cast<int>(rows_.size());
  std::unordered_set<std::string_view> newIDs;
  newIDs.reserve(rows.size());
  for (const Receipt* r : rows) newIDs.insert(r->id);

  // Rows that stay must keep their relative order for an in-place update;
  // the report's order (newest first) guarantees it unless dates changed.
  size_t matched = 0;
  // `kept` holds the surviving old rows in their old order, and the loop after it looks for them
  // as a subsequence of the new rows. Old A B C and new D A C give kept A C, both matched, so the
  // update runs in place. Old A B and new B A match only A, 1 of 2, and the model is reset.
  std::vector<const Receipt*> kept;
  for (const Receipt* r : rows_) {
    if (newIDs.count(r->id)) kept.push_back(r);
  }
  for (const Receipt* r : rows) {
    if (matched < kept.size() && kept[matched]->id == r->id) ++matched;
  }
  if (matched != kept.size()) {
    beginResetModel();
    owner_ = std::move(owner);
    rows_ = std::move(rows);
    endResetModel();
    if (countBefore != rowCount()) emit countChanged();
    return;
  }

  // The old receipts stay alive until every old pointer has been replaced.
  std::shared_ptr<const std::vector<Receipt>> previous = std::move(owner_);
  owner_ = std::move(owner);

  // Goes from the end to the front, so a removal does not shift the rows still to be checked.
  // Adjacent gone rows go as one run: with A B C D and only A and D staying, i stops at 0 with
  // last at 2, and rows 1 to 2 are removed.
  for (int i = static_cast<int>(rows_.size()) - 1; i >= 0;) {
    if (newIDs.count(rows_[i]->id)) {
      --i;
      continue;
    }
    const int last = i;
    while (i >= 0 && !newIDs.count(rows_[i]->id)) --i;
    // Qt wants the begin call before the data changes and the end call after it, with both row
    // numbers inclusive.
    beginRemoveRows(QModelIndex(), i + 1, last);
    rows_.erase(rows_.begin() + i + 1, rows_.begin() + last + 1);
    endRemoveRows();
  }

  // What is left in rows_ is now a subsequence of the new rows. `at` walks rows_ and `i` the new
  // list. Old A C and new A B C: A matches, B is inserted at row 1, both move to 2, and C matches.
  size_t at = 0;
  for (size_t i = 0; i < rows.size();) {
    if (at < rows_.size() && rows_[at]->id == rows[i]->id) {
      // Compared by value before the pointer is replaced. The pointer is replaced even for an
      // equal receipt, because the old list may be freed when `previous` goes out of scope.
      const bool changed = !(*rows_[at] == *rows[i]);
      rows_[at] = rows[i];
      if (changed) emit dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
      ++at;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < rows.size() && !(at < rows_.size() && rows_[at]->id == rows[end]->id)) ++end;
    // The last row is inclusive, hence the -1: two new rows at row 3 are announced as 3 to 4.
    beginInsertRows(QModelIndex(), static_cast<int>(at), static_cast<int>(at + (end - i) - 1));
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), rows.begin() + static_cast<std::ptrdiff_t>(i),
                 rows.begin() + static_cast<std::ptrdiff_t>(end));
    endInsertRows();
    at += end - i;
    i = end;
  }
  // Emitted once, after the last step, and not at all when as many rows came as went.
  if (countBefore != rowCount()) emit countChanged();
}

void DayReceiptsModel::setProjectNames(ProjectNames names) {
  if (names == projectNames_) return;
  projectNames_ = std::move(names);
  // With no rows, index(0) would be invalid, so nothing is emitted.
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {ProjectRole});
}

// Keeps the pointers and emits nothing. The sets are read in later data() calls, so they must stay
// alive while set here; a null set counts as empty.
void DayReceiptsModel::setExpanded(const RowIDs* expanded,
                                   const RowIDs* technicalOpen,
                                   const RowIDs* editingCharge) {
  expanded_ = expanded;
  technicalOpen_ = technicalOpen;
  editingCharge_ = editingCharge;
}

void DayReceiptsModel::openStateChanged(const std::string& id) {
  const int row = rowOf(id);
  // ChargeFormRole goes along because its map is empty until the id is in the editing set. An id
  // that is not in the list is ignored.
  if (row >= 0) emit dataChanged(index(row), index(row), {ExpandedRole, TechnicalOpenRole, EditingChargeRole, ChargeFormRole});
}

void DayReceiptsModel::outcomesChanged() {
  if (rows_.empty()) return;
  // ChargeFormRole is left out, so an open amount form is not told to read its starting fields
  // again.
  emit dataChanged(index(0), index(rowCount() - 1),
                   {BadgeKindRole, BadgeTextRole, BadgeHelpRole, BadgeAccessibleRole, BillingMenuRole});
}

// Null for a row out of range, including the -1 of an invalid index, which data() relies on. The
// pointer is good only while its report is kept alive, so do not hold it across setRows().
const Receipt* DayReceiptsModel::receiptAt(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)] : nullptr;
}

int DayReceiptsModel::rowOf(const std::string& id) const {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i]->id == id) return static_cast<int>(i);
  }
  return -1;
}

int DayReceiptsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children, so a valid parent has none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DayReceiptsModel::data(const QModelIndex& index, int role) const {
  const Receipt* receipt = receiptAt(index.row());
  if (!receipt || index.parent().isValid()) return {};
  const std::string_view id = receipt->id;
  // Looked up only by the roles that need it; no value means that nothing is recorded for this
  // receipt.
  auto outcome = [&]() -> std::optional<PromptOutcome> {
    auto it = billing_->prompts().find(id);
    if (it == billing_->prompts().end()) return std::nullopt;
    return it->second;
  };
  switch (role) {
    case ReceiptIdRole: return qs(id);
    case TitleRole: return qs(rowTitle(*receipt));
    case SummaryRole: return qs(receiptSummary(*receipt, codexCreditEstimate(*receipt), calendar_, locale_));
    case ProviderRole: return qs(rawValue(receipt->provider));
    case HasPromptRole: return receipt->prompt.has_value();
    case BadgeKindRole: return QString::fromLatin1(badgeKindName(outcomeBadge(outcome(), locale_).kind));
    case BadgeTextRole: return qs(outcomeBadge(outcome(), locale_).text);
    case BadgeHelpRole: return qs(outcomeBadge(outcome(), locale_).help);
    case BadgeAccessibleRole: return qs(outcomeBadge(outcome(), locale_).accessibilityLabel);
    case ExpandedRole: return expanded_ && expanded_->count(id) > 0;
    case HasTechnicalRole: return hasTechnicalDetails(*receipt);
    case TechnicalOpenRole: return technicalOpen_ && technicalOpen_->count(id) > 0;
    case ProjectRole: return qs(projectLine(receipt->workplace, projectNames_));
    case NotesRole: return qsList(technicalDetails(*receipt, codexCreditEstimate(*receipt), locale_).notes);
    case ModelsRole: return modelBlocks(technicalDetails(*receipt, codexCreditEstimate(*receipt), locale_).models);
    case AfterModelsRole:
      return qsList(technicalDetails(*receipt, codexCreditEstimate(*receipt), locale_).afterModels);
    case BillingMenuRole: {
      const BillingMenu menu = billingMenu(outcome());
      return QVariantMap{{QStringLiteral("title"), qs(menu.title)},
                         {QStringLiteral("confirmIncluded"), qs(menu.confirmIncluded)},
                         {QStringLiteral("enterCharge"), qs(menu.enterCharge)},
                         {QStringLiteral("clear"), menu.clear ? qs(*menu.clear) : QString()}};
    }
    case EditingChargeRole: return editingCharge_ && editingCharge_->count(id) > 0;
    case ChargeFormRole: {
      // Made when the form opens; the fields start from the record of that moment.
      if (!editingCharge_ || !editingCharge_->count(id)) return QVariantMap();
      const AmountForm labels = amountForm(false, false);
      const AmountFields fields = chargeFields(outcome(), locale_);
      return amountFormMap(labels, fields);
    }
    default: return {};
  }
}

// QML reads the roles by these names, so a new role needs an entry here as well as in the enum and
// in data().
QHash<int, QByteArray> DayReceiptsModel::roleNames() const {
  return {
      {ReceiptIdRole, "receiptId"},
      {TitleRole, "title"},
      {SummaryRole, "summary"},
      {ProviderRole, "provider"},
      {HasPromptRole, "hasPrompt"},
      {BadgeKindRole, "badgeKind"},
      {BadgeTextRole, "badgeText"},
      {BadgeHelpRole, "badgeHelp"},
      {BadgeAccessibleRole, "badgeAccessible"},
      {ExpandedRole, "expanded"},
      {HasTechnicalRole, "hasTechnical"},
      {TechnicalOpenRole, "technicalOpen"},
      {ProjectRole, "project"},
      {NotesRole, "notes"},
      {ModelsRole, "models"},
      {AfterModelsRole, "afterModels"},
      {BillingMenuRole, "billingMenu"},
      {EditingChargeRole, "editingCharge"},
      {ChargeFormRole, "chargeForm"},
  };
}

}  // namespace tq::ui
