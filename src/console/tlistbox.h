// The terminal list box of the main window.
#ifndef TIVALO_CONSOLE_TLISTBOX_H
#define TIVALO_CONSOLE_TLISTBOX_H

#include <QListWidget>

namespace tivalo {

// A list box whose Click signal means that the operator chose an entry: a
// mouse click on an entry, or a key that moved the highlight. Setting the
// highlight from the program (setCurrentRow) never emits it. Every entry is
// `kLineHeight` pixels high. GUI thread only.
class TListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TListBox(QWidget* parent = nullptr);

    static constexpr int kLineHeight = 13;

    // Replaces every entry and highlights the one at `highlighted` (-1: none).
    // The items are kept and their texts changed where they differ, so the
    // scroll position stays.
    void setEntries(const QStringList& entries, int highlighted);

signals:
    void Click();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QSize entrySize_;  // of every item, set at the first refresh
};

}  // namespace tivalo

#endif
