// The zone the console speaks in: named beside the period, and a store's zone and opening
// hours as its form sends them.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { expectTitle } from '../lib/console.mjs'

let server
const browsers = []

before(async () => {
  server = await startServer()
})

after(async () => {
  for (const b of browsers) await b.close()
  await server?.stop()
})

async function browserIn(timezoneId) {
  const b = await launchBrowser({ timezoneId })
  browsers.push(b)
  return b
}

describe('the zone named on screen', () => {
  for (const [zone, label] of [
    ['Europe/Moscow', 'Время: Europe/Moscow (UTC+3)'],
    ['Asia/Vladivostok', 'Время: Asia/Vladivostok (UTC+10)'],
  ]) {
    it(`the dashboard and the state screen say the times are ${zone}'s`, async () => {
      const page = await (await browserIn(zone)).newPage()
      await page.goto(server.url + '/')
      await page.locator('[data-test=zone-label]').first().getByText(label).waitFor()
      await page.goto(server.url + '/state')
      await page.locator('[data-test=zone-label]').getByText(label).waitFor()
      await page.locator('[data-test=problem-rule]').getByText('пока магазин открыт').waitFor()
      await page.close()
    })
  }

  it('the trend offers utilisation over opening hours beside utilisation', async () => {
    const page = await (await browserIn('Europe/Moscow')).newPage()
    await page.goto(server.url + '/')
    await page.locator('[data-test=metric-utilisation]').getByText('Загрузка касс', { exact: true }).waitFor()
    await page.locator('[data-test=metric-utilisationOpen]').getByText('Загрузка касс в часы работы').waitFor()
    await page.close()
  })
})

describe('the store form', () => {
  const field = (page, name) => page.locator(`[data-test=field-${name}] input`)

  it('checks the hours as they are typed and sends the zone and the hours', async () => {
    const b = await browserIn('Europe/Moscow')
    const page = await b.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    await page.goto(server.url + '/store')
    await expectTitle(page, 'Магазины')
    await page.locator('[data-test=store-add]').click()
    const form = page.locator('[data-test=store-form]')
    await form.waitFor()
    await field(page, 'store-name').fill('Магазин у моря')
    await form.locator('[data-test=field-zone] input').fill('Asia/Vladiv')
    await page.locator('.v-overlay--active .v-list-item', { hasText: 'Asia/Vladivostok' }).click()
    await form.locator('[data-test=field-always] input').click()

    const saturday = form.locator('[data-test=weekday-5]')
    await saturday.locator('[data-test=day-open] input').fill('10:00')
    await saturday.locator('[data-test=day-close] input').fill('18:00')
    await form.locator('[data-test=weekday-6] [data-test=mode-closed]').click()
    // A day that opens and closes at once is refused until it is mended.
    const friday = form.locator('[data-test=weekday-4]')
    await friday.locator('[data-test=day-close] input').fill('08:00')
    await friday.locator('[data-test=day-problem]').getByText('Закрытие совпадает с открытием').waitFor()
    assert.equal(await form.locator('[data-test=store-submit]').isDisabled(), true)
    await friday.locator('[data-test=day-close] input').fill('02:00')
    await friday.getByText('до следующего дня').waitFor()

    await form.locator('[data-test=exception-add]').click()
    await form.locator('[data-test=exception-add]').click()
    const exceptions = form.locator('[data-test=exception]')
    await exceptions.nth(0).locator('[data-test=exception-date] input').fill('2027-01-07')
    await exceptions.nth(1).locator('[data-test=exception-date] input').fill('2027-01-07')
    await form.locator('[data-test=hours-problem]').getByText('Одна и та же дата указана дважды').waitFor()
    await exceptions.nth(1).locator('[data-test=exception-date] input').fill('2027-01-01')
    await exceptions.nth(1).locator('[data-test=mode-hours]').click()
    await exceptions.nth(1).locator('[data-test=day-open] input').fill('12:00')
    await exceptions.nth(1).locator('[data-test=day-close] input').fill('18:00')
    await form.locator('[data-test=hours-problem]').waitFor({ state: 'detached' })
    await screenshot(page, 'store-form')
    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'phone-store-form')

    const request = nextApiRequest(page, '/store/add')
    await form.locator('[data-test=store-submit]').click()
    const usual = { open: '08:00', close: '22:00' }
    assert.deepEqual((await request).body, {
      name: 'Магазин у моря',
      zone: 'Asia/Vladivostok',
      hours: {
        week: [usual, usual, usual, usual, { open: '08:00', close: '02:00' }, { open: '10:00', close: '18:00' }, null],
        exceptions: [
          { date: '2027-01-01', day: { open: '12:00', close: '18:00' } },
          { date: '2027-01-07', day: null },
        ],
      },
    })
    await page.close()
  })

  it('ran without uncaught errors', () => {
    for (const b of browsers) assert.deepEqual(b.errors, [])
  })
})
