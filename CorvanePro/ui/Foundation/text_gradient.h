/*
 * text_gradient.h -- a gradient painted through a text's glyphs, worked
 * out on the processor and drawn as one texture.
 *
 * TextGradient stands for a LinearGradient effect whose source is a Text
 * item: over the source's rectangle it draws the gradient (a Gradient's
 * stops, from start to end, in this item's pixels) wherever the glyphs
 * cover, as much as they cover. The place along the gradient is reckoned
 * as the effect reckons it (the line's direction in pixels, the distances
 * along it in parts of the width and height), the colours between stops
 * mixed premultiplied, the first and last stops' colours beyond the ends.
 * The glyphs' cover (the text laid out as TextGlow lays it out, its
 * style's copy included) is made once for a text, font and size; a change
 * of the line or the stops only colours it again. Unlike the effect, it
 * renders no offscreen pass (the text's layer, the gradient's texture) and
 * needs no shader and no module of effects: a window's titles draw their
 * first frame without them.
 */
#ifndef CORVANE_UI_TEXT_GRADIENT_H
#define CORVANE_UI_TEXT_GRADIENT_H

#include "glyph_image.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <vector>

/* source: the Text item whose glyphs the gradient shows through */
class TextGradient : public GlyphImage {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QPointF start READ start WRITE setStart NOTIFY startChanged)
    Q_PROPERTY(QPointF end READ end WRITE setEnd NOTIFY endChanged)
    /* a Gradient (its GradientStop children) */
    Q_PROPERTY(QObject *gradient READ gradient WRITE setGradient NOTIFY gradientChanged)

public:
    explicit TextGradient(QQuickItem *parent = nullptr);

    QPointF start() const { return start_; }
    void setStart(const QPointF &p);
    QPointF end() const { return end_; }
    void setEnd(const QPointF &p);
    QObject *gradient() const { return gradient_; }
    void setGradient(QObject *g);

    struct Stop {
        double at;
        QColor color;
    };
    /* The premultiplied colour (red, green, blue, alpha; 0 to 1) at t of
     * stops in order of position. */
    static std::array<double, 4> colourAt(const std::vector<Stop> &stops, double t);

signals:
    void startChanged();
    void endChanged();
    void gradientChanged();

protected:
    /* the glyphs' cover, coloured by the gradient */
    QImage make(qreal dpr, QRectF *rect) override;
    /* the glyphs laid out again, then coloured */
    void glyphsChanged() override;

private slots:
    /* a Gradient's stops changed */
    void gradientUpdated() { changed(); }

private:
    /* the gradient's stops, in order of position */
    std::vector<Stop> stops() const;

    QPointer<QObject> gradient_;
    QPointF start_;
    QPointF end_;
    QImage cover_;          /* the glyphs, in device pixels; empty to be made again */
    qreal coverDpr_ = 0;
    QMetaObject::Connection gradientWatch_;
};

#endif
