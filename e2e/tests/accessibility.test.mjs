// Every screen of the console without a critical or serious accessibility violation, light
// and dark; the dark theme follows the system unless the user chose one.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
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
    '/alerts',
    '/alerts?tab=rules',
    '/alerts?tab=maintenance',
    '/alerts?tab=channels',
  ]
  for (const scheme of ['light', 'dark']) {
    for (const path of screens) {
      it(`${decodeURIComponent(path)} (${scheme}) has no critical or serious violation`, async () => {
        const page = await browser.newPage()
        await page.emulateMedia({ colorScheme: scheme })
        await page.goto(server.url + path)
        // Checked once the screen shows its data (or says it has none).
        await page.locator('main table tbody tr, main form, main [data-test=card]').first().waitFor()
        await page.waitForLoadState('networkidle')
        assert.equal(await page.locator(`.v-application.v-theme--${scheme}`).count(), 1)
        assert.deepEqual(await seriousViolations(page), [])
        await page.close()
      })
    }
  }
})

describe('theme', () => {
  it('follows the system until the user chooses, and keeps the choice across visits', async () => {
    const page = await browser.newPage()
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.goto(server.url + '/')
    const app = page.locator('.v-application')
    await page.locator('main [data-test=card]').first().waitFor()
    assert.match(await app.getAttribute('class'), /v-theme--dark/)
    await page.waitForLoadState('networkidle')
    await screenshot(page, 'dashboard-dark')

    await page.locator('[data-test=theme]').click()
    await page.locator('[data-test=theme-light]').click()
    assert.match(await app.getAttribute('class'), /v-theme--light/)
    await page.reload()
    await page.locator('main [data-test=card]').first().waitFor()
    assert.match(await app.getAttribute('class'), /v-theme--light/)

    await page.locator('[data-test=theme]').click()
    await page.locator('[data-test=theme-system]').click()
    assert.match(await app.getAttribute('class'), /v-theme--dark/)
    await page.emulateMedia({ colorScheme: 'light' })
    await page.waitForFunction(() => document.querySelector('.v-application').classList.contains('v-theme--light'))
    await page.close()
  })
})
