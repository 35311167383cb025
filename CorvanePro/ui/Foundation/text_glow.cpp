/*
 * text_glow.cpp -- the glow of a text as one texture made on the
 * processor.
 */
#include "text_glow.h"

#include <QMetaProperty>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

TextGlow::TextGlow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

QList<QMetaObject::Connection> TextGlow::watchGlyphs(QQuickItem *source, QObject *receiver, const char *slot)
{
    QList<QMetaObject::Connection> watches;
    const QMetaObject *meta = source->metaObject();
    const QMetaObject *own = receiver->metaObject();
    const QMetaMethod method = own->method(own->indexOfSlot(slot));
    for (const char *name : {"text", "font", "style", "styleColor", "color", "width", "height"}) {
        const int index = meta->indexOfProperty(name);
        if (index < 0 || !meta->property(index).hasNotifySignal())
            continue;
        watches.append(QObject::connect(source, meta->property(index).notifySignal(), receiver, method));
    }
    return watches;
}

void TextGlow::setSource(QQuickItem *item)
{
    if (item == source_)
        return;
    for (const QMetaObject::Connection &c : std::as_const(watches_))
        disconnect(c);
    watches_.clear();
    source_ = item;
    if (item)
        watches_ = watchGlyphs(item, this, "changed()");
    emit sourceChanged();
    changed();
}

void TextGlow::setColor(const QColor &c)
{
    if (c == color_)
        return;
    color_ = c;
    emit colorChanged();
    changed();
}

void TextGlow::setRadius(int r)
{
    r = std::max(0, r);
    if (r == radius_)
        return;
    radius_ = r;
    emit radiusChanged();
    changed();
}

void TextGlow::setSpread(double s)
{
    if (s == spread_)
        return;
    spread_ = s;
    emit spreadChanged();
    changed();
}

void TextGlow::changed()
{
    /* made on the main thread before the frame, in updatePolish */
    polish();
}

void TextGlow::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged || change == ItemVisibleHasChanged)
        changed();
}

void TextGlow::updatePolish()
{
    if (!window() || !isVisible())
        return;
    const qreal dpr = window()->effectiveDevicePixelRatio();
    image_ = source_ && color_.alpha() ? render(dpr) : QImage();
    drawnRadius_ = std::lround(radius_ * dpr) / dpr;
    image_.setDevicePixelRatio(dpr);
    fresh_ = true;
    update();
}

void TextGlow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        changed();
}

std::vector<float> TextGlow::blurPass(const std::vector<float> &in, int w, int h, bool across, int radius,
                                      double spread)
{
    std::vector<double> weight(size_t(radius) + 1);
    const double deviation = std::max(0.00001, (radius + 1.0) / 3.3333);
    double sum = 0;
    for (int i = 0; i <= radius; ++i) {
        weight[size_t(i)] = std::exp(-double(i) * i / (2 * deviation * deviation));
        sum += i ? 2 * weight[size_t(i)] : weight[0];
    }
    /* the strengthening near the glyphs: a mean of `thickness` counts as
     * full cover */
    const double thickness = std::clamp(1 - spread * 0.98, 0.0, 0.98);
    std::vector<float> out(in.size());
    const int length = across ? w : h;
    const size_t step = across ? 1 : size_t(w);
    for (int line = 0; line < (across ? h : w); ++line) {
        const size_t first = across ? size_t(line) * size_t(w) : size_t(line);
        for (int p = 0; p < length; ++p) {
            double acc = 0;
            for (int i = -radius; i <= radius; ++i) {
                const int q = p + i;
                if (q >= 0 && q < length)
                    acc += weight[size_t(std::abs(i))] * in[first + size_t(q) * step];
            }
            const double v = thickness > 0 ? acc / sum / thickness : (acc > 0 ? 1.0 : 0.0);
            out[first + size_t(p) * step] = float(std::min(1.0, v));
        }
    }
    return out;
}

QImage TextGlow::glyphs(const QQuickItem *source, qreal dpr, int margin)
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

QImage TextGlow::render(qreal dpr) const
{
    const int r = int(std::lround(radius_ * dpr));
    const QImage glyphs = TextGlow::glyphs(source_, dpr, r);
    if (glyphs.isNull())
        return {};
    const int w = glyphs.width(), h = glyphs.height();
    std::vector<float> cover(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(glyphs.constScanLine(y));
        for (int x = 0; x < w; ++x)
            cover[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(line[x]) / 255.0);
    }

    /* across, kept in 8 bits as the effect's first pass is, then down */
    std::vector<float> across = blurPass(cover, w, h, true, r, spread_);
    for (float &v : across)
        v = float(std::lround(v * 255.0) / 255.0);
    const std::vector<float> glow = blurPass(across, w, h, false, r, spread_);

    QImage out(w, h, QImage::Format_RGBA8888_Premultiplied);
    const double a = color_.alphaF();
    const double cr = color_.redF() * a, cg = color_.greenF() * a, cb = color_.blueF() * a;
    for (int y = 0; y < h; ++y) {
        uchar *line = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double k = glow[size_t(y) * size_t(w) + size_t(x)];
            uchar *px = line + 4 * x;
            px[0] = uchar(std::lround(cr * k * 255));
            px[1] = uchar(std::lround(cg * k * 255));
            px[2] = uchar(std::lround(cb * k * 255));
            px[3] = uchar(std::lround(a * k * 255));
        }
    }
    return out;
}

QSGNode *TextGlow::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    const double r = drawnRadius_, dpr = image_.devicePixelRatio();
    return imageNode(this, old, image_, std::exchange(fresh_, false),
                     QRectF(-r, -r, image_.width() / dpr, image_.height() / dpr));
}

QSGNode *TextGlow::imageNode(QQuickItem *item, QSGNode *old, const QImage &image, bool fresh, const QRectF &rect)
{
    auto *node = static_cast<QSGImageNode *>(old);
    if (image.isNull()) {
        delete node;
        return nullptr;
    }
    if (node && !fresh)
        return node;
    if (!node) {
        node = item->window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    node->setTexture(item->window()->createTextureFromImage(image));
    node->setRect(rect);
    return node;
}
