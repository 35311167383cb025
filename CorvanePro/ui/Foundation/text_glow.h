/*
 * text_glow.h -- the coloured glow around a text, worked out once on the
 * processor and drawn as one texture.
 *
 * TextGlow stands for a Glow effect over a Text item (source): it reads the
 * text, font and style of that item, lays its glyphs out as the item does,
 * blurs their coverage with the effect's Gaussian (deviation (radius + 1) /
 * 3.3333, 2 * radius + 1 taps, across then down) and strengthens it by
 * the spread near the glyphs, as the effect's two passes do; the result,
 * tinted by color, is one texture drawn around the item's own rectangle
 * (radius beyond each side). Unlike the effect, it renders no offscreen
 * pass (the text's layer, two blur passes, the cache) and needs no shader
 * made at run time; the texture is made again only when the text, its
 * font, the size or the glow's parameters change.
 */
#ifndef CORVANE_UI_TEXT_GLOW_H
#define CORVANE_UI_TEXT_GLOW_H

#include "glyph_image.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

#include <vector>

/* source: the Text item whose glyphs glow */
class TextGlow : public GlyphImage {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    /* how far the glow reaches, in pixels: a Glow's radius, its samples
     * 2 * radius + 1 */
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)
    /* 0 to 1: how much the glow is strengthened near the glyphs */
    Q_PROPERTY(double spread READ spread WRITE setSpread NOTIFY spreadChanged)

public:
    explicit TextGlow(QQuickItem *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &c);
    int radius() const { return radius_; }
    void setRadius(int r);
    double spread() const { return spread_; }
    void setSpread(double s);

    /* One pass of the blur over a coverage (w by h, row by row, 0 to 1),
     * across (stride 1) or down (stride w): each point the Gaussian-weighted
     * mean of the 2 * radius + 1 points around it (none beyond the edges),
     * divided by 1 - 0.98 * spread and kept to 1. */
    static std::vector<float> blurPass(const std::vector<float> &in, int w, int h, bool across, int radius,
                                       double spread);


signals:
    void colorChanged();
    void radiusChanged();
    void spreadChanged();

protected:
    /* the tinted glow, premultiplied, the source's size grown by radius on
     * each side (in device pixels) */
    QImage make(qreal dpr, QRectF *rect) override;

private:
    QColor color_ = Qt::white;
    int radius_ = 4;
    double spread_ = 0.5;
};

#endif
