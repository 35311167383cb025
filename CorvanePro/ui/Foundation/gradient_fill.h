/*
 * gradient_fill.h -- a rounded rectangle filled with a palette's gradient,
 * drawn as one geometry of coloured triangles.
 *
 * Fill paints its rectangle, rounded by radius (a capsule or a circle when
 * the radius is half the side), with the gradient of a palette's two or
 * three colours, evenly spaced, at fillOpacity: along the line from `from`
 * to `to` (by default from the top left corner to the bottom right one),
 * constant beyond its ends. The shape is cut along the lines where the
 * gradient's stops lie, so that the scene graph's interpolation of the
 * corners' colours gives the gradient exactly, and its edge is smoothed
 * over one pixel as a rounded Rectangle's is. It renders no offscreen
 * layer and no shader of its own: a window of many tiles draws its first
 * frame without a pass per fill.
 */
#ifndef CORVANE_UI_GRADIENT_FILL_H
#define CORVANE_UI_GRADIENT_FILL_H

#include <QColor>
#include <QPointF>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>

class GradientFill : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Fill)
    Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(double fillOpacity READ fillOpacity WRITE setFillOpacity NOTIFY fillOpacityChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QPointF from READ from WRITE setFrom NOTIFY fromChanged)
    /* the bottom right corner until it is set */
    Q_PROPERTY(QPointF to READ to WRITE setTo RESET resetTo NOTIFY toChanged)

public:
    explicit GradientFill(QQuickItem *parent = nullptr);

    QVariantList colors() const { return colors_; }
    void setColors(const QVariantList &c);
    double fillOpacity() const { return fillOpacity_; }
    void setFillOpacity(double o);
    double radius() const { return radius_; }
    void setRadius(double r);
    QPointF from() const { return from_; }
    void setFrom(const QPointF &p);
    QPointF to() const;
    void setTo(const QPointF &p);
    void resetTo();

    /* The three stops (at 0, 0.5 and 1) of a palette's gradient at an
     * opacity: its first colour, its second (or, with fewer than three,
     * the mean of the first and last), its last; all clear for none. */
    static std::array<QColor, 3> stops(const QVariantList &palette, double opacity);

signals:
    void colorsChanged();
    void fillOpacityChanged();
    void radiusChanged();
    void fromChanged();
    void toChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QVariantList colors_;
    double fillOpacity_ = 1;
    double radius_ = 0;
    QPointF from_;
    QPointF to_;
    bool toSet_ = false;
};

#endif
