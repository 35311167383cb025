/*
 * soft_shadow.h -- the blurred shadow of a rounded rectangle, drawn as one
 * geometry of coloured triangles.
 *
 * SoftShadow draws what a Gaussian blur of its own rectangle (rounded by
 * cornerRadius) filled with color would give, moved by the offsets:
 * rings of the rounded outline, from 3 deviations inside to 3 outside,
 * each coloured with the blur's fall-off across a straight edge, the
 * scene graph's interpolation filling the space between them. Unlike a
 * DropShadow over the item it stands for, it renders no offscreen layer
 * (the shape, the two blur passes, the cache) and needs no shader made at
 * run time: its cost is the same whatever its size and radius, and the
 * first frame of a window of many cards draws it as cheaply as the next.
 * radius is a DropShadow's: the blur's deviation is (radius + 1) / 3.3333.
 * With endColor set, the colour runs from color at the top left corner to
 * endColor at the bottom right, as a palette's fill does: the glow of a
 * blurred gradient. With covered set (the rectangle it shadows is opaque,
 * or all but, and drawn over it), what lies wholly under that rectangle
 * (the middle, and the inner rings more than the offsets and a pixel and
 * a half inside its edge) is left out: it would be drawn for nothing, at
 * every frame, under the card.
 */
#ifndef CORVANE_UI_SOFT_SHADOW_H
#define CORVANE_UI_SOFT_SHADOW_H

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QColor endColor READ endColor WRITE setEndColor NOTIFY endColorChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)
    Q_PROPERTY(double horizontalOffset READ horizontalOffset WRITE setHorizontalOffset NOTIFY horizontalOffsetChanged)
    Q_PROPERTY(double verticalOffset READ verticalOffset WRITE setVerticalOffset NOTIFY verticalOffsetChanged)
    Q_PROPERTY(bool covered READ covered WRITE setCovered NOTIFY coveredChanged)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &c);
    QColor endColor() const { return endColor_; }
    void setEndColor(const QColor &c);
    double radius() const { return radius_; }
    void setRadius(double r);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double horizontalOffset() const { return dx_; }
    void setHorizontalOffset(double d);
    double verticalOffset() const { return dy_; }
    void setVerticalOffset(double d);
    bool covered() const { return covered_; }
    void setCovered(bool on);

    /* How many of the rings, from the innermost, a covered shadow leaves
     * out, the middle with them: all but the last of those at least the
     * offsets and a pixel and a half inside the edge of the rectangle it
     * shadows (that one bounds what is left out); -1 where none is that
     * far inside, and the whole shadow is drawn. */
    static int hiddenRings(double deviation, double dx, double dy);

    /* The shadow's opacity (0 to 1, before color's alpha) at signed distance
     * d from the edge of a straight side (outside positive), for a blur of
     * the given deviation. */
    static double falloff(double d, double deviation);

signals:
    void colorChanged();
    void endColorChanged();
    void radiusChanged();
    void cornerRadiusChanged();
    void horizontalOffsetChanged();
    void verticalOffsetChanged();
    void coveredChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor color_ = Qt::black;
    QColor endColor_;
    double radius_ = 0;
    double cornerRadius_ = 0;
    double dx_ = 0;
    double dy_ = 0;
    bool covered_ = false;
    int skipped_ = -2; /* hiddenRings() of the geometry built, -2 before it */
};

#endif
