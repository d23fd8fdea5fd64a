// A stopped server: the console says so, and the figures left on screen are marked as old.
import { after, before, it } from 'node:test'
import assert from 'node:assert/strict'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { card, dayChip, dialog, isSelected, rows } from '../lib/console.mjs'

let server
let browser

before(async () => {
  const db = generateDb({ records: 2000, terminals: 3, stores: 1, days: 40, seed: 3 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

it('a period chosen while the server is stopped opens the error dialog and marks the old figures', async () => {
  const page = await browser.newPage()
  await page.goto(server.url + '/')
  await dayChip(page, 7).click()
  const durations = card(page, 'Время касс')
  await rows(durations).first().waitFor()
  await page.locator('[data-test=updated]').first().waitFor()
  const before7 = await rows(durations).first().innerText()

  await server.stop()
  await dayChip(page, 30).click()
  assert.ok(await isSelected(dayChip(page, 30)))
  const shown = dialog(page)
  await shown.waitFor()
  assert.match(await shown.locator('[data-test=dialog-text]').innerText(), /Нет связи с сервером/)
  const updated = page.locator('[data-test=updated]').first()
  assert.match(await updated.innerText(), /^не обновлено: данные на \d\d:\d\d$/)
  assert.match(await updated.getAttribute('class'), /text-error/)
  // The 7-day figures stay, marked, rather than being passed off as the 30 days'.
  assert.equal(await rows(durations).first().innerText(), before7)
  await screenshot(page, 'offline')
  await page.close()
})

it('ran without uncaught errors', () => {
  assert.deepEqual(browser.errors, [])
})
