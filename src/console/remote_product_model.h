// The product grid of the window attached to the service: the service's
// product list, read a page at a time around what the grid shows.
#ifndef TIVALO_CONSOLE_REMOTE_PRODUCT_MODEL_H
#define TIVALO_CONSOLE_REMOTE_PRODUCT_MODEL_H

#include <QChar>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <list>

#include "bus/bus_types.h"
#include "console/product_grid_model.h"

namespace tivalo {

class ServiceLink;

// Columns as the service gives them (Columns); cells as it formats them,
// floating-point cells (kind 2) with `decimalSeparator` in place of the
// service's "."; numbers right-aligned; the vertical header is the row
// indicator on the row last found (RowFound). A cell not yet here asks for
// its page (kPageRows rows, one call per page however many cells of it
// are painted) and shows empty until the page comes; the last kKeptPages
// pages are kept. A new generation of the list (ProductsReplaced, or a
// new attach) resets the model: pages of the old one are dropped, and
// answers for it are ignored.
//
// GUI thread only; `link` outlives the model.
class RemoteProductModel : public ProductTableModel {
    Q_OBJECT
public:
    static constexpr quint32 kPageRows = 100;
    static constexpr int kKeptPages = 64;

    RemoteProductModel(ServiceLink& link, QChar decimalSeparator, QObject* parent = nullptr);

    // The list of `generation` with `rows` rows: reset, its columns asked
    // for again.
    void replace(quint64 generation, quint32 rows);
    // The row the indicator marks, in the list of `generation`; false (and
    // nothing moved) for another generation or a row the list lacks.
    bool indicate(quint64 generation, int row);

    quint64 generation() const { return generation_; }
    // The characters `column` is wide.
    int displayWidthAt(int column) const;
    // The page calls on their way.
    int pagesAsked() const { return static_cast<int>(asked_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // The columns of the current generation came (the grid fits them).
    void columnsArrived();

protected:
    QString columnTitle(int column) const override { return columns_.at(column).title; }

private:
    void askPage(quint32 page) const;
    void pageArrived(quint64 generation, quint32 page, const QList<QStringList>& cells);
    void keep(quint32 page);

    ServiceLink& link_;
    QChar decimalSeparator_;
    quint64 generation_ = 0;
    quint32 rows_ = 0;
    QList<BusColumn> columns_;
    QHash<quint32, QList<QStringList>> pages_;
    std::list<quint32> recent_;  // the kept pages, the last used first
    mutable QSet<quint32> asked_;
};

}  // namespace tivalo

#endif
