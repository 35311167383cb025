/*
 * glyph_image.h -- what the items that draw a Text item's glyphs again as
 * one image (TextGlow, TextGradient) share.
 *
 * GlyphImage follows a Text item (source): whatever changes its glyphs
 * (its text, font, style, colours and size) asks for the image again. The
 * image is made on the main thread before the frame (updatePolish), by
 * the kind's make(), and kept there, so that a node the scene graph makes
 * again (the window hidden and shown, the item moved to another window)
 * is given it without making it again; it is drawn as one texture.
 */
#ifndef CORVANE_UI_GLYPH_IMAGE_H
#define CORVANE_UI_GLYPH_IMAGE_H

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

class GlyphImage : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS
    /* the Text item whose glyphs are drawn again */
    Q_PROPERTY(QQuickItem *source READ source WRITE setSource NOTIFY sourceChanged)

public:
    QQuickItem *source() const { return source_; }
    void setSource(QQuickItem *item);

    /* The glyphs of a Text item (source) as the scene graph lays them out,
     * its style's copy under them, kept to its rectangle: premultiplied,
     * in device pixels (dpr), with a clear margin on each side; null for
     * no text or no size. Their cover is the image's alpha. */
    static QImage glyphs(const QQuickItem *source, qreal dpr, int margin);

signals:
    void sourceChanged();

protected:
    /* Which changes of this item's own geometry ask for the image again:
     * its size only, or its place as well (an image reckoned in this
     * item's coordinates). */
    enum class Follows { Size, Geometry };
    GlyphImage(Follows follows, QQuickItem *parent);

    /* The image for device pixels of dpr (its ratio set by the caller),
     * and where it lies in this item's units; a null image draws nothing. */
    virtual QImage make(qreal dpr, QRectF *rect) = 0;
    /* The glyphs of the source changed (this item's own parameters call
     * changed() instead). */
    virtual void glyphsChanged() { changed(); }
    /* the image to be made again before the next frame */
    void changed() { polish(); }

    void updatePolish() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private slots:
    void sourceGlyphsChanged() { glyphsChanged(); }
    void sourceMoved() { changed(); }

private:
    QPointer<QQuickItem> source_;
    Follows follows_;
    QImage image_;       /* kept for a node made again */
    QRectF rect_;
    bool fresh_ = false; /* image_ is newer than the node's texture */
    QList<QMetaObject::Connection> watches_;
};

#endif
