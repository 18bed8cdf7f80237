/*
 * Draws an ellipse that fills the widget, asking for a repaint only when its colour changes.
 */
#include "console/tshape.h"

#include <QPainter>

namespace tivalo {

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrushColor(const QColor& color) {
    if (color == brushColor_) return;
    brushColor_ = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(brushColor_);
    // The outline is centred on the path: half a pixel inwards keeps its full width visible.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace tivalo
