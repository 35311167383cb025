/*
 * glyph_image.cpp -- a Text item's glyphs drawn again as one image: the
 * watch of the source, the image made before the frame, its node.
 */
#include "glyph_image.h"

#include <QMetaProperty>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTextLayout>

#include <cmath>
#include <utility>

GlyphImage::GlyphImage(Follows follows, QQuickItem *parent) : QQuickItem(parent), follows_(follows)
{
    setFlag(ItemHasContents, true);
}

void GlyphImage::setSource(QQuickItem *item)
{
    if (item == source_)
        return;
    for (const QMetaObject::Connection &c : std::as_const(watches_))
        disconnect(c);
    watches_.clear();
    source_ = item;
    if (item) {
        /* whatever changes the glyphs or their size */
        const QMetaObject *meta = item->metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("sourceGlyphsChanged()"));
        for (const char *name : {"text", "font", "style", "styleColor", "color", "width", "height"}) {
            const int index = meta->indexOfProperty(name);
            if (index >= 0 && meta->property(index).hasNotifySignal())
                watches_.append(connect(item, meta->property(index).notifySignal(), this, slot));
        }
        /* and, for an image reckoned in this item's coordinates, where they lie */
        if (follows_ == Follows::Geometry) {
            watches_.append(connect(item, &QQuickItem::xChanged, this, &GlyphImage::sourceMoved));
            watches_.append(connect(item, &QQuickItem::yChanged, this, &GlyphImage::sourceMoved));
        }
    }
    emit sourceChanged();
    glyphsChanged();
}

void GlyphImage::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged || change == ItemVisibleHasChanged)
        changed();
}

void GlyphImage::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (follows_ == Follows::Geometry ? newGeometry != oldGeometry : newGeometry.size() != oldGeometry.size())
        changed();
}

void GlyphImage::updatePolish()
{
    if (!window() || !isVisible())
        return;
    const qreal dpr = window()->effectiveDevicePixelRatio();
    image_ = source_ ? make(dpr, &rect_) : QImage();
    image_.setDevicePixelRatio(dpr);
    fresh_ = true;
    update();
}

QSGNode *GlyphImage::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (image_.isNull()) {
        delete node;
        return nullptr;
    }
    /* the node the scene graph kept shows the image already, unless a new
     * one was made since */
    if (node && !std::exchange(fresh_, false))
        return node;
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    node->setTexture(window()->createTextureFromImage(image_));
    node->setRect(rect_);
    fresh_ = false;
    return node;
}

QImage GlyphImage::glyphs(const QQuickItem *source, qreal dpr, int margin)
{
    const QString text = source->property("text").toString();
    const int sw = int(std::ceil(source->width() * dpr)), sh = int(std::ceil(source->height() * dpr));
    if (text.isEmpty() || sw <= 0 || sh <= 0)
        return {};
    const int w = sw + 2 * margin, h = sh + 2 * margin;

    /* the glyphs' cover, laid out as the text item lays out its lines, the
     * style's copy under them, kept to the item's rectangle */
    QImage glyphs(w, h, QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    QPainter p(&glyphs);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setClipRect(margin, margin, sw, sh);
    p.translate(margin, margin);
    p.scale(dpr, dpr);
    /* the outlines as the scene graph draws them, not moved onto the
     * pixel grid */
    QFont font = source->property("font").value<QFont>();
    font.setHintingPreference(QFont::PreferNoHinting);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    /* the scene graph puts each baseline on a whole pixel, below the
     * font's ascent */
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setPosition(QPointF(0, y + std::ceil(line.ascent()) - line.ascent()));
        y += line.height();
    }
    layout.endLayout();
    const int style = source->property("style").toInt();
    const QColor styleColor = source->property("styleColor").value<QColor>();
    QColor color = source->property("color").value<QColor>();
    if (!color.isValid())
        color = Qt::black;
    auto draw = [&](QPointF at, const QColor &c) {
        p.setPen(c);
        layout.draw(&p, at);
    };
    /* Text.Outline, Text.Raised, Text.Sunken */
    if (style == 1)
        for (const QPointF at : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
            draw(at, styleColor);
    else if (style == 2)
        draw(QPointF(0, 1), styleColor);
    else if (style == 3)
        draw(QPointF(0, -1), styleColor);
    draw(QPointF(0, 0), color);
    p.end();
    return glyphs;
}
