// Every screen of the console without a critical or serious accessibility violation.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser } from '../lib/browser.mjs'
import { seriousViolations } from '../lib/axe.mjs'

let server
let browser

before(async () => {
  const db = generateDb({ records: 3000, terminals: 4, stores: 2, days: 20, seed: 7 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

describe('accessibility', () => {
  const screens = [
    '/',
    '/ad',
    '/ad/playlist/' + encodeURIComponent('Утро'),
    '/intervention',
    '/intervention/help',
    '/document',
    '/position',
    '/session',
    '/message',
    '/cash',
    '/cash/1',
    '/cash/1/ad',
    '/cash/1/intervention',
    '/cash/1/edit',
    '/cash/add',
    '/cash/add/multiple/cashserver',
    '/state',
    '/store',
  ]
  for (const path of screens) {
    it(`${decodeURIComponent(path)} has no critical or serious violation`, async () => {
      const page = await browser.newPage()
      await page.goto(server.url + path)
      // Checked once the screen shows its data (or says it has none).
      await page.locator('main table tbody tr, main form, main [data-test=card]').first().waitFor()
      await page.waitForLoadState('networkidle')
      assert.deepEqual(await seriousViolations(page), [])
      await page.close()
    })
  }
})
