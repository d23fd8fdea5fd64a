// Writes a precompressed .gz beside every text file of dist/ (the server sends
// it to clients that accept gzip) and prints the gzip size of the entry page
// with the scripts and styles it loads before any screen chunk.
import { readdirSync, readFileSync, statSync, writeFileSync, rmSync } from 'node:fs'
import { extname, join, relative } from 'node:path'
import { gzipSync, constants } from 'node:zlib'

const dist = new URL('../dist/', import.meta.url).pathname
const textTypes = new Set(['.html', '.js', '.mjs', '.css', '.json', '.svg', '.txt', '.map', '.webmanifest'])

function* files(dir) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name)
    if (statSync(path).isDirectory()) yield* files(path)
    else yield path
  }
}

const gzipSize = new Map()
for (const path of [...files(dist)]) {
  if (path.endsWith('.gz')) {
    rmSync(path)
    continue
  }
  if (!textTypes.has(extname(path))) continue
  const raw = readFileSync(path)
  const packed = gzipSync(raw, { level: constants.Z_BEST_COMPRESSION })
  gzipSize.set(relative(dist, path), packed.length)
  if (packed.length < raw.length) writeFileSync(`${path}.gz`, packed)
}

const index = readFileSync(join(dist, 'index.html'), 'utf8')
const entry = [...index.matchAll(/(?:src|href)="\/?(assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1])
const total = ['index.html', ...entry].reduce((sum, name) => sum + (gzipSize.get(name) ?? 0), 0)
console.log(`entry page with its scripts and styles: ${(total / 1024).toFixed(1)} KiB gzip (${entry.length + 1} files)`)
