// One view's list of receipts for its selected day: the prompts, or the usage
// without a prompt. Rows point into the report's shared receipt list, so a
// day change costs a selection, not a copy. Row texts are made when a
// delegate asks for them, which the view does only for rows in sight.
//
// setRows() changes the list in place: rows that stay keep their delegates
// (and with them the scroll position and open rows), new rows are inserted,
// gone rows removed, changed rows refreshed. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QAbstractListModel>

#include "app/billing_records.h"
#include "core/records/receipt.h"
#include "core/support/calendar.h"
#include "ui/presentation/project_texts.h"

namespace tq::ui {

// The receipt ids of the rows in one state (open, technical details shown,
// charge being entered); found by any text, so a receipt's id needs no copy.
using RowIDs = std::set<std::string, std::less<>>;

class DayReceiptsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    ReceiptIdRole = Qt::UserRole + 1,
    TitleRole,
    SummaryRole,
    ProviderRole,        // "codex" or "claude"
    HasPromptRole,
    BadgeKindRole,       // "unverified", "included", "extra"
    BadgeTextRole,
    BadgeHelpRole,
    BadgeAccessibleRole,
    ExpandedRole,
    HasTechnicalRole,
    TechnicalOpenRole,
    ProjectRole,         // "Project tallyquill · main": the technical details' first line
    NotesRole,           // the technical details' texts before the model blocks
    ModelsRole,          // [{name, lines: [...]}]
    AfterModelsRole,     // the texts after the model blocks
    BillingMenuRole,     // {title, confirmIncluded, enterCharge, clear ("" without a record)}
    EditingChargeRole,   // the amount form is open in place of the menu
    ChargeFormRole,      // while editing: the form's labels and starting fields
  };

  // `billing` and `calendar` are read on every data() call; `billing` must
  // outlive the model. The locale is an ICU name, empty for the user's.
  DayReceiptsModel(const BillingRecords* billing, std::string locale, QObject* parent = nullptr);

  void setCalendar(const Calendar& calendar) { calendar_ = calendar; }

  // The names of the shown day's projects, which the rows' project lines
  // use; rows are told when a name changes.
  void setProjectNames(ProjectNames names);

  // The new rows, in display order. `owner` keeps the receipts alive.
  void setRows(std::shared_ptr<const std::vector<Receipt>> owner, std::vector<const Receipt*> rows);

  // Open rows and forms, by receipt id; the view model owns the sets, the
  // model only reports them and tells the view when they change.
  void setExpanded(const RowIDs* expanded, const RowIDs* technicalOpen,
                   const RowIDs* editingCharge);
  // Tells the view that the open state of the row with `id` changed.
  void openStateChanged(const std::string& id);
  // Tells the view that the recorded outcomes changed.
  void outcomesChanged();

  const Receipt* receiptAt(int row) const;
  int rowOf(const std::string& id) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void countChanged();

 private:
  const BillingRecords* billing_;
  std::string locale_;
  Calendar calendar_ = Calendar::current();
  ProjectNames projectNames_;
  std::shared_ptr<const std::vector<Receipt>> owner_;
  std::vector<const Receipt*> rows_;
  const RowIDs* expanded_ = nullptr;
  const RowIDs* technicalOpen_ = nullptr;
  const RowIDs* editingCharge_ = nullptr;
};

}  // namespace tq::ui
