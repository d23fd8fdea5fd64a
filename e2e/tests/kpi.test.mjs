// Key figures on a generated database: the dashboard's tiles (the fleet's and a store's) against
// /api/kpi, the stores' ranking in its order and its links, the store totals of a table grouped
// by store, and screenshots on a laptop and a phone.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, dayChip, expectTitle, rows } from '../lib/console.mjs'

let server
let browser

before(async () => {
  const db = generateDb({ records: 9000, terminals: 6, stores: 3, days: 20, seed: 3 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

// The console's forms, with its separators (no-break spaces) made plain.
const plain = (text) => text.replace(/[\u00a0\u202f]/g, ' ').trim()
const count = (n) => plain(new Intl.NumberFormat('ru-RU').format(n))
const money = (kopecks) => plain(new Intl.NumberFormat('ru-RU', { style: 'currency', currency: 'RUB' }).format(kopecks / 100))
const change = (now, before) =>
  plain(
    new Intl.NumberFormat('ru-RU', {
      style: 'percent',
      minimumFractionDigits: 1,
      maximumFractionDigits: 1,
      signDisplay: 'exceptZero',
    }).format((now - before) / before),
  )

const tile = (page, key) => page.locator(`[data-test=kpi-${key}]`)

// The tiles of the screen show the answer of the server to the request the screen made.
async function expectTiles(page, answer) {
  const { current, previous, week_before: weekBefore } = answer
  assert.ok(current.receipts > 0, JSON.stringify(current))
  await page.waitForFunction(
    (want) => document.querySelector('[data-test=kpi-receipts] [data-test=kpi-value]')?.textContent.replace(/\s/g, '') === want,
    count(current.receipts).replace(/\s/g, ''),
  )
  assert.equal(plain(await tile(page, 'revenue').locator('[data-test=kpi-value]').innerText()), money(current.revenue))
  assert.equal(plain(await tile(page, 'average_receipt').locator('[data-test=kpi-value]').innerText()), money(current.average_receipt))
  for (const [which, before] of [
    ['previous', previous],
    ['week_before', weekBefore],
  ]) {
    const shown = tile(page, 'receipts').locator(`[data-test=kpi-${which}]`)
    assert.equal(plain(await shown.innerText()).replace('−', '-'), change(current.receipts, before.receipts).replace('−', '-'))
    const more = current.receipts > before.receipts
    assert.equal(await shown.getAttribute('data-verdict'), current.receipts === before.receipts ? 'same' : more ? 'better' : 'worse')
    // Fewer interventions are better.
    const interventions = tile(page, 'interventions_per_100').locator(`[data-test=kpi-${which}]`)
    const verdict = await interventions.getAttribute('data-verdict')
    if (verdict !== 'same' && verdict !== 'none') {
      assert.equal(verdict, current.interventions_per_100 < before.interventions_per_100 ? 'better' : 'worse')
    }
  }
  assert.match(await tile(page, 'receipts').innerText(), /к предыдущему периоду/)
  assert.match(await tile(page, 'receipts').innerText(), /к тем же дням неделю назад/)
}

describe('key figures', () => {
  it('the dashboard tiles, the fleet and a store, as the server computes them', async () => {
    const page = await browser.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    await page.goto(server.url + '/')
    await tile(page, 'receipts').waitFor()
    const asked = nextApiRequest(page, '/kpi')
    await dayChip(page, 7).click()
    const { body } = await asked
    assert.equal(body.store, undefined)
    await expectTiles(page, await api(server, '/kpi', body))
    await screenshot(page, 'kpi-dashboard')

    const forStore = nextApiRequest(page, '/kpi')
    await page.goto(server.url + '/?store=2&days=7')
    const store = (await forStore).body
    assert.equal(store.store, 2)
    await expectTiles(page, await api(server, '/kpi', store))

    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'kpi-store-phone')
    await page.close()
  })

  it('the ranking: every store, sorted, each leading to its dashboard', async () => {
    const page = await browser.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    const asked = nextApiRequest(page, '/store/ranking')
    await page.goto(server.url + '/ranking?days=7')
    await expectTitle(page, 'Рейтинг магазинов')
    const { body } = await asked
    const answer = await api(server, '/store/ranking', body)
    assert.equal(answer.stores.length, 3)

    const table = card(page, 'Рейтинг магазинов')
    await rows(table).nth(2).waitFor()
    const shown = (key) => table.locator(`[data-test=ranking-${key}]`).allInnerTexts()
    // By revenue, the largest first.
    const byRevenue = [...answer.stores].sort((a, b) => b.current.revenue - a.current.revenue)
    assert.deepEqual(await table.locator('[data-test=ranking-store]').allInnerTexts(), byRevenue.map((s) => s.name))
    assert.deepEqual((await shown('revenue')).map(plain), byRevenue.map((s) => money(s.current.revenue)))
    // A click on a heading sorts by it, smallest first.
    await table.locator('th', { hasText: /^Чеки$/ }).click()
    const byReceipts = [...answer.stores].sort((a, b) => a.current.receipts - b.current.receipts)
    assert.deepEqual((await shown('receipts')).map(plain), byReceipts.map((s) => count(s.current.receipts)))
    const deltas = (await table.locator('[data-test=ranking-receipts-change]').allInnerTexts()).map((t) => plain(t).replace('−', '-'))
    assert.deepEqual(
      deltas,
      byReceipts.map((s) => change(s.current.receipts, s.previous.receipts).replace('−', '-')),
    )
    await screenshot(page, 'kpi-ranking')
    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'kpi-ranking-phone')

    const first = byReceipts[0]
    const next = nextApiRequest(page, '/kpi')
    await table.locator('[data-test=ranking-store]').first().click()
    assert.equal((await next).body.store, first.id)
    assert.equal(new URL(page.url()).searchParams.get('store'), String(first.id))
    await page.close()
  })

  it('a table grouped by store shows each store’s totals of its counts and sums', async () => {
    const ads = await api(server, '/ad', { from: '1970-01-01T00:00:00Z', to: new Date().toISOString() })
    const name = Object.keys(ads.names)[0]
    const page = await browser.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    const asked = nextApiRequest(page, `/ad/${encodeURIComponent(name)}`)
    await page.goto(server.url + `/ad/${encodeURIComponent(name)}`)
    const answer = await api(server, `/ad/${encodeURIComponent(name)}`, (await asked).body)
    const table = card(page, 'Реклама на кассах')
    await rows(table).first().waitFor()
    await table.locator('[data-test=group-by-store] input').check()
    await table.locator('[data-test=store-group]').first().waitFor()
    const want = new Map()
    for (const c of answer.cashs) want.set(c.store, (want.get(c.store) ?? 0) + c.ad.count)
    const groups = table.locator('[data-test=store-group]')
    assert.equal(await groups.count(), want.size)
    for (let i = 0; i < want.size; i++) {
      const group = groups.nth(i)
      const store = (await group.locator('td').first().locator('.font-weight-medium').innerText()).trim()
      assert.equal(plain(await group.locator('[data-test=group-count]').innerText()), String(want.get(store)), store)
      // The average of a store is no sum of its terminals' averages: left empty.
      assert.equal((await group.locator('[data-test=group-avg]').innerText()).trim(), '')
      assert.notEqual((await group.locator('[data-test=group-sum]').innerText()).trim(), '')
    }
    await screenshot(page, 'kpi-store-totals')
    await page.close()
  })
})
