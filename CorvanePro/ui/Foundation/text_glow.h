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

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

class TextGlow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /* the Text item whose glyphs glow */
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    /* how far the glow reaches, in pixels: a Glow's radius, its samples
     * 2 * radius + 1 */
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)
    /* 0 to 1: how much the glow is strengthened near the glyphs */
    Q_PROPERTY(double spread READ spread WRITE setSpread NOTIFY spreadChanged)

public:
    explicit TextGlow(QQuickItem *parent = nullptr);

    QQuickItem *source() const { return source_; }
    void setSource(QQuickItem *item);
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

    /* The glyphs of a Text item (source) as the scene graph lays them out,
     * its style's copy under them, kept to its rectangle: premultiplied,
     * in device pixels (dpr), with a clear margin on each side; null for
     * no text or no size. Their cover is the image's alpha. */
    static QImage glyphs(const QQuickItem *source, qreal dpr, int margin);
    /* Connects whatever changes a Text item's glyphs or their size (its
     * text, font, style, colours, width and height) to the receiver's
     * slot, given by its signature ("changed()"). */
    static QList<QMetaObject::Connection> watchGlyphs(QQuickItem *source, QObject *receiver, const char *slot);
    /* The node showing image over rect (in the item's units): made again
     * whenever the scene graph let the last one go, its texture replaced
     * when the image is fresh; none for a null image. */
    static QSGNode *imageNode(QQuickItem *item, QSGNode *old, const QImage &image, bool fresh, const QRectF &rect);

signals:
    void sourceChanged();
    void colorChanged();
    void radiusChanged();
    void spreadChanged();

protected:
    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private slots:
    /* the glow to be made again before the next frame */
    void changed();

private:
    /* the tinted glow, premultiplied, the source's size grown by radius on
     * each side (in device pixels) */
    QImage render(qreal dpr) const;

    QPointer<QQuickItem> source_;
    QColor color_ = Qt::white;
    int radius_ = 4;
    double spread_ = 0.5;
    QImage image_;       /* made on the main thread, kept for a node made again */
    bool fresh_ = false; /* image_ is newer than the node's texture */
    double drawnRadius_ = 0;
    QList<QMetaObject::Connection> watches_;
};

#endif
