// Stores' zones and opening hours against the real server: the catalogue lists them, the state
// screen counts no problem for a closed store's terminal, and a store's terminal page can show
// the store's time.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, expectTitle, rows } from '../lib/console.mjs'

let server
const browsers = []
const closedWeek = { week: [null, null, null, null, null, null, null], exceptions: [] }
let seaside

before(async () => {
  server = await startServer()
  await api(server, '/cash/add', { name: 'Касса 1', store: 'Магазин на Садовой', address: '10.0.0.1' })
  // Edited by the catalogue's test; its own hours, whatever the time now, concern no terminal.
  await api(server, '/store/add', { name: 'Магазин на Полевой' })
  // Closed every day: its terminal may stay silent.
  await api(server, '/store/add', { name: 'Склад', zone: 'Europe/Moscow', hours: closedWeek })
  await api(server, '/cash/add', { name: 'Касса склада', store: 'Склад', address: '10.0.0.2' })
  seaside = await api(server, '/store/add', { name: 'Магазин у моря', zone: 'Asia/Vladivostok', hours: null })
  await api(server, '/cash/add', { name: 'Касса у моря', store: 'Магазин у моря', address: '10.0.0.3' })
})

after(async () => {
  for (const b of browsers) await b.close()
  await server?.stop()
})

async function pageIn(timezoneId, width = 1366) {
  const b = await launchBrowser({ timezoneId })
  browsers.push(b)
  const page = await b.newPage()
  await page.setViewportSize({ width, height: 900 })
  return page
}

const storeRow = (page, name) => page.locator('table tbody tr', { hasText: name })

describe('the store catalogue', () => {
  it("edits a store's zone and hours and lists them", async () => {
    const page = await pageIn('Europe/Moscow')
    await page.goto(server.url + '/store')
    await expectTitle(page, 'Магазины')
    const row = storeRow(page, 'Магазин на Полевой')
    await row.getByText('Часовой пояс сети').waitFor()
    await row.getByText('Круглосуточно').waitFor()
    await storeRow(page, 'Склад').getByText('Пн–Вс выходной').waitFor()

    await row.locator('[data-test=store-edit]').click()
    const form = page.locator('[data-test=store-form]')
    await form.locator('[data-test=field-zone] input').fill('Europe/Sama')
    await page.locator('.v-overlay--active .v-list-item', { hasText: 'Europe/Samara' }).click()
    await form.locator('[data-test=field-always] input').click()
    await form.locator('[data-test=weekday-6] [data-test=mode-closed]').click()
    const request = nextApiRequest(page, `/store/${await row.locator('td').first().innerText()}/edit`)
    await form.locator('[data-test=store-submit]').click()
    assert.equal((await request).body.zone, 'Europe/Samara')
    await form.waitFor({ state: 'hidden' })
    await row.getByText('Europe/Samara').waitFor()
    await row.getByText('Пн–Сб 08:00–22:00, Вс выходной').waitFor()
    // The next opening starts afresh, not with the edited store's fields.
    await page.locator('[data-test=store-add]').click()
    assert.equal(await form.locator('[data-test=field-store-name] input').inputValue(), '')
    assert.equal(await form.locator('[data-test=field-always] input').isChecked(), true)
    await form.locator('[data-test=store-cancel]').click()
    await form.waitFor({ state: 'hidden' })
    await screenshot(page, 'store-list')
    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'phone-store-list')
    await page.close()
  })
})

describe('problems in opening hours', () => {
  it("a closed store's silent terminal is no problem; one of a store open round the clock is", async () => {
    const page = await pageIn('Europe/Moscow')
    await page.goto(server.url + '/state')
    const table = card(page, 'Кассы')
    await rows(table).nth(2).waitFor()
    await rows(table).filter({ hasText: 'Касса склада' }).locator('[data-test=store-closed]').getByText('Магазин закрыт').waitFor()
    assert.equal(await rows(table).filter({ hasText: 'Касса 1' }).locator('[data-test=store-closed]').count(), 0)
    await page.locator('[data-test=problem-count]').getByText('Проблемных касс: 2').waitFor()
    await table.locator('[data-test=filter-problems]').click()
    // The first card's table: the terminals.
    await page.waitForFunction(() => document.querySelector('[data-test=card] table tbody').rows.length === 2)
    const names = await rows(table).evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent.trim()).sort())
    assert.deepEqual(names, ['Касса 1', 'Касса у моря'])
    await table.locator('[data-test=filter-all]').click()
    await screenshot(page, 'state-closed-store')
    await page.close()
  })
})

describe("the store's time", () => {
  // The calendar day before today in the zone, as the instant of its midnight there.
  function yesterdayStart(zone, offsetHours) {
    const today = new Intl.DateTimeFormat('en-CA', { timeZone: zone }).format(new Date())
    const midnight = Date.parse(`${today}T00:00:00Z`) - offsetHours * 3_600_000
    return new Date(midnight - 86_400_000).toISOString()
  }

  it("a terminal of a store in another zone offers its store's time, and yesterday is the store's", async () => {
    const cash = (await api(server, '/cash/list', undefined)).list.find((c) => c.name === 'Касса у моря')
    assert.equal(cash.storeid, seaside.id)
    const page = await pageIn('Europe/Moscow')
    await page.goto(`${server.url}/cash/${cash.id}?day=yesterday`)
    await page.locator('[data-test=cash-card] [data-test=zone-label]').getByText('Время: Europe/Moscow (UTC+3)').waitFor()
    const toggle = page.locator('[data-test=store-time]')
    await toggle.getByText('Время магазина').waitFor()
    const trend = nextApiRequest(page, `/cash/${cash.id}/trend`, (body) => body.tz === 'Asia/Vladivostok')
    await toggle.locator('input').click()
    const body = (await trend).body
    assert.equal(body.from, yesterdayStart('Asia/Vladivostok', 10))
    assert.equal(Date.parse(body.to) - Date.parse(body.from), 86_400_000 - 1)
    await page.locator('[data-test=cash-card] [data-test=zone-label]').getByText('Время: Asia/Vladivostok (UTC+10)').waitFor()
    // The period reads as the store's calendar day, a whole one.
    const day = new Date(Date.parse(body.from) + 10 * 3_600_000).toISOString().slice(0, 10)
    await page.locator('[data-test=period-span]').first().getByText(`${day} - ${day}`).waitFor()
    await screenshot(page, 'cash-store-time')
    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'phone-cash-store-time')
    await page.close()
  })

  it('a browser in the store’s own zone is not offered the choice', async () => {
    const cash = (await api(server, '/cash/list', undefined)).list.find((c) => c.name === 'Касса у моря')
    const page = await pageIn('Asia/Vladivostok')
    await page.goto(`${server.url}/cash/${cash.id}`)
    await page.locator('[data-test=cash-card] [data-test=zone-label]').getByText('Время: Asia/Vladivostok (UTC+10)').waitFor()
    assert.equal(await page.locator('[data-test=store-time]').count(), 0)
    await page.close()
  })

  it('ran without uncaught errors', () => {
    for (const b of browsers) assert.deepEqual(b.errors, [])
  })
})
