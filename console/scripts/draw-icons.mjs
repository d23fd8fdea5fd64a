// Draws the service logo (public/icons/logo.png, 128x128) and the tab icon
// (public/favicon.ico, 16x16): three rising bars on a rounded blue square.
// Run once by hand after changing the drawing: node scripts/draw-icons.mjs
import { writeFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'ascii')
  data.copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}

// Coverage of pixel (x, y) by the shape, sampled 4x4 for smooth edges.
function draw(size) {
  const px = Buffer.alloc(size * (size * 4 + 1))
  const s = size / 128
  const radius = 24 * s
  const bars = [
    [26, 74, 22],
    [53, 50, 22],
    [80, 26, 22],
  ].map(([x, top, w]) => ({ x0: x * s, x1: (x + w) * s, y0: top * s, y1: 104 * s }))
  const inRounded = (x, y) => {
    const cx = Math.min(Math.max(x, radius), size - radius)
    const cy = Math.min(Math.max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
  }
  for (let y = 0; y < size; y++) {
    px[y * (size * 4 + 1)] = 0
    for (let x = 0; x < size; x++) {
      let bg = 0
      let fg = 0
      for (let sy = 0; sy < 4; sy++) {
        for (let sx = 0; sx < 4; sx++) {
          const fx = x + (sx + 0.5) / 4
          const fy = y + (sy + 0.5) / 4
          if (!inRounded(fx, fy)) continue
          if (bars.some((b) => fx >= b.x0 && fx < b.x1 && fy >= b.y0 && fy < b.y1)) fg++
          else bg++
        }
      }
      const a = (bg + fg) / 16
      const white = a ? fg / (bg + fg) : 0
      const o = y * (size * 4 + 1) + 1 + x * 4
      px[o] = Math.round(0x15 + (255 - 0x15) * white)
      px[o + 1] = Math.round(0x65 + (255 - 0x65) * white)
      px[o + 2] = Math.round(0xc0 + (255 - 0xc0) * white)
      px[o + 3] = Math.round(255 * a)
    }
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(size, 0)
  header.writeUInt32BE(size, 4)
  header[8] = 8 // bit depth
  header[9] = 6 // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(px, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// An ICO file holding one PNG image.
function ico(png, size) {
  const head = Buffer.alloc(22)
  head.writeUInt16LE(0, 0)
  head.writeUInt16LE(1, 2)
  head.writeUInt16LE(1, 4)
  head[6] = size
  head[7] = size
  head.writeUInt16LE(1, 10)
  head.writeUInt16LE(32, 12)
  head.writeUInt32LE(png.length, 14)
  head.writeUInt32LE(22, 18)
  return Buffer.concat([head, png])
}

const root = new URL('../public/', import.meta.url).pathname
writeFileSync(`${root}icons/logo.png`, draw(128))
writeFileSync(`${root}favicon.ico`, ico(draw(16), 16))
