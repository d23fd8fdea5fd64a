// The print layout: every row of the tables, the chart on the paper's width, no controls,
// light on white paper whatever the screen's theme.
import { after, before, it } from 'node:test'
import assert from 'node:assert/strict'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { card, rows } from '../lib/console.mjs'

let server
let browser

before(async () => {
  const db = generateDb({ records: 6000, terminals: 4, stores: 2, days: 20, seed: 7 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

it('prints whole tables and the chart within A4 landscape, in the light theme', async () => {
  const page = await browser.newPage()
  await page.emulateMedia({ colorScheme: 'dark' })
  await page.goto(server.url + '/')
  const messages = rows(card(page, 'Сообщения'))
  await messages.first().waitFor()
  await page.locator('[data-test=trend-chart] canvas').waitFor()
  assert.equal(await messages.count(), 10, 'on screen, a page of ten')
  const total = Number((await card(page, 'Сообщения').locator('.v-data-table-footer__info').innerText()).match(/из (\d+)/)[1])
  assert.ok(total > 10)

  await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')))
  await page.emulateMedia({ media: 'print', colorScheme: 'dark' })
  await page.waitForFunction((n) => document.querySelectorAll('[data-test=card]')[2]?.querySelectorAll('tbody tr').length === n, total)
  assert.match(await page.locator('.v-application').getAttribute('class'), /v-theme--light/)
  assert.equal(await page.locator('.v-app-bar').isVisible(), false)
  assert.equal(await page.locator('.period-chips .v-chip').first().isVisible(), false)
  const chart = await page.locator('[data-test=trend-chart] canvas').boundingBox()
  assert.ok(chart.width <= 1000, `the chart is ${chart.width} px wide`)
  await screenshot(page, 'print')

  await page.evaluate(() => window.dispatchEvent(new Event('afterprint')))
  await page.emulateMedia({ media: 'screen', colorScheme: 'dark' })
  await page.waitForFunction(() => document.querySelector('.v-application').classList.contains('v-theme--dark'))
  assert.equal(await messages.count(), 10)
  await page.close()
})

it('ran without uncaught errors', () => {
  assert.deepEqual(browser.errors, [])
})
