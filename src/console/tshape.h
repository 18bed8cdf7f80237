// A filled circle, the configuration status light of the main window.
#ifndef TIVALO_CONSOLE_TSHAPE_H
#define TIVALO_CONSOLE_TSHAPE_H

#include <QColor>
#include <QWidget>

namespace tivalo {

// Paints a circle filled with brushColor, outlined in black, inside its
// rectangle. GUI thread only.
class TShape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return brushColor_; }
    void setBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor brushColor_ = Qt::white;
};

}  // namespace tivalo

#endif
