// Debian's Chromium driven through playwright-core: headless, with a fresh profile per run
// and the browser's own background traffic switched off.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

export const outDir = new URL('../out/', import.meta.url).pathname

/** `timezoneId` sets the browser's zone (an IANA name); Moscow unless given. */
export async function launchBrowser({ timezoneId = 'Europe/Moscow' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'scostat-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    // Chromium takes the charset of the files it writes (a download's
    // Cyrillic name) from the process locale: without a UTF-8 one (LANG
    // unset under cron, systemd or env -i) it would name them "download".
    env: { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' },
    headless: true,
    viewport: { width: 1280, height: 900 },
    locale: 'ru-RU',
    timezoneId,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  const errors = []
  context.on('weberror', (e) => errors.push(e.error().message))
  return {
    context,
    /** Uncaught errors of the pages so far. */
    errors,
    async newPage() {
      const page = await context.newPage()
      page.setDefaultTimeout(15_000)
      return page
    },
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** Saves a full-page screenshot to out/NAME.png. */
export async function screenshot(page, name) {
  mkdirSync(outDir, { recursive: true })
  await page.screenshot({ path: join(outDir, `${name}.png`), fullPage: true, animations: 'disabled' })
}

/** Resolves with the JSON body of the next POST to /api + `path` (with its query, if any) whose body `accept` takes. */
export function nextApiRequest(page, path, accept = () => true) {
  return page
    .waitForRequest((req) => {
      const url = new URL(req.url())
      return (
        req.method() === 'POST' &&
        url.pathname + url.search === `/api${path}` &&
        accept(req.postData() ? JSON.parse(req.postData()) : undefined)
      )
    })
    .then((req) => ({ url: req.url(), body: req.postData() ? JSON.parse(req.postData()) : undefined }))
}
