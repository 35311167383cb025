.pragma library

// Paths of the drawn components, as lists of points, so that tests can
// check them without drawing.

// The wave's outline in the rectangle r ({x, y, width, height}): from the
// bottom-left corner along the surface every 2 points, then to the
// bottom-right corner. The level is clamped to 0...1.
function wavePoints(r, level, phase, amplitude, cycles) {
    const L = Math.min(Math.max(level, 0), 1)
    const minX = r.x, maxX = r.x + r.width, maxY = r.y + r.height
    const y0 = maxY - L * r.height
    const w = Math.max(r.width, 1)
    var pts = [{ x: minX, y: maxY }]
    for (var x = minX; x <= maxX; x += 2)
        pts.push({ x: x, y: y0 + amplitude * Math.sin(phase + cycles * 2 * Math.PI * (x - minX) / w) })
    pts.push({ x: maxX, y: maxY })
    return pts
}

// The tick of the safe-to-unplug mark: three points of an open path.
function checkPoints(r) {
    return [
        { x: r.x, y: r.y + r.height / 2 + 0.05 * r.height },
        { x: r.x + 0.36 * r.width, y: r.y + r.height - 0.08 * r.height },
        { x: r.x + r.width, y: r.y + 0.10 * r.height },
    ]
}

// The aurora mesh's point in column c, row r (0...3) at time t, in unit
// coordinates: corners fixed, edges slide along themselves.
function meshPoint(c, r, t) {
    const k = 4 * r + c
    const x = c === 0 ? 0 : c === 3 ? 1 : c / 3 + 0.085 * Math.sin(0.23 * t + 1.7 * k)
    const y = r === 0 ? 0 : r === 3 ? 1 : r / 3 + 0.085 * Math.cos(0.19 * t + 2.3 * k)
    return { x: x, y: y }
}

// The liquid gauge's wave amplitude for side s: flat at empty and full.
function gaugeAmplitude(shown, s) {
    return shown > 0.005 && shown < 0.995 ? 0.028 * s : 0
}

function strokePoints(ctx, pts, close) {
    ctx.beginPath()
    ctx.moveTo(pts[0].x, pts[0].y)
    for (var i = 1; i < pts.length; ++i)
        ctx.lineTo(pts[i].x, pts[i].y)
    if (close)
        ctx.closePath()
}
