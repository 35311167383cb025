/*
 * radial_shade.h -- an elliptical gradient drawn as one geometry of
 * coloured triangles.
 *
 * RadialShade paints, around its item's centre, the gradient of its stops
 * (colors at positions, 0 the centre and 1 the ellipse of radii
 * horizontalRadius and verticalRadius) out to that ellipse, as a
 * RadialGradient effect does inside it: rings of the ellipse at the stops'
 * positions, coloured with the stops, the scene graph's interpolation
 * filling the space between them. Beyond the ellipse nothing is drawn (its
 * last colour is meant to be transparent, as a shadow's is). It renders no
 * offscreen layer for its gradient's colours and needs no shader of its
 * own. The offsets move the centre, as the effect's do. With clipped set it
 * draws only inside its own rectangle rounded by cornerRadius, the edge
 * smoothed over one pixel as a rounded Rectangle's is: the effect with
 * such a Rectangle as its source.
 */
#ifndef CORVANE_UI_RADIAL_SHADE_H
#define CORVANE_UI_RADIAL_SHADE_H

#include <QColor>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class RadialShade : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double horizontalRadius READ horizontalRadius WRITE setHorizontalRadius NOTIFY horizontalRadiusChanged)
    Q_PROPERTY(double verticalRadius READ verticalRadius WRITE setVerticalRadius NOTIFY verticalRadiusChanged)
    /* the stops' colours, and their positions from 0 to 1 in the same order */
    Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY colorsChanged)
    Q_PROPERTY(QVariantList positions READ positions WRITE setPositions NOTIFY positionsChanged)
    Q_PROPERTY(double horizontalOffset READ horizontalOffset WRITE setHorizontalOffset NOTIFY horizontalOffsetChanged)
    Q_PROPERTY(double verticalOffset READ verticalOffset WRITE setVerticalOffset NOTIFY verticalOffsetChanged)
    Q_PROPERTY(bool clipped READ clipped WRITE setClipped NOTIFY clippedChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)

public:
    explicit RadialShade(QQuickItem *parent = nullptr);

    double horizontalRadius() const { return rx_; }
    void setHorizontalRadius(double r);
    double verticalRadius() const { return ry_; }
    void setVerticalRadius(double r);
    QVariantList colors() const { return colors_; }
    void setColors(const QVariantList &c);
    QVariantList positions() const { return positions_; }
    void setPositions(const QVariantList &p);
    double horizontalOffset() const { return dx_; }
    void setHorizontalOffset(double d);
    double verticalOffset() const { return dy_; }
    void setVerticalOffset(double d);
    bool clipped() const { return clipped_; }
    void setClipped(bool on);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);

signals:
    void horizontalRadiusChanged();
    void verticalRadiusChanged();
    void colorsChanged();
    void positionsChanged();
    void horizontalOffsetChanged();
    void verticalOffsetChanged();
    void clippedChanged();
    void cornerRadiusChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    double rx_ = 0;
    double ry_ = 0;
    QVariantList colors_;
    QVariantList positions_;
    double dx_ = 0;
    double dy_ = 0;
    bool clipped_ = false;
    double cornerRadius_ = 0;
};

#endif
