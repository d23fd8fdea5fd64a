// The operator's view on a generated database: periods in the address, CSV downloads and
// tables on a phone.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { gzipSync } from 'node:zlib'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, dayChip, isSelected, rows } from '../lib/console.mjs'

const day = 24 * 3600 * 1000
let server
let browser

before(async () => {
  const db = generateDb({ records: 6000, terminals: 6, stores: 2, days: 20, seed: 11 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

const query = (page) => Object.fromEntries(new URL(page.url()).searchParams)
// Midnight in Moscow (UTC+3 all year), `back` days before today, as a UTC instant.
function moscowMidnight(back) {
  const local = new Date(Date.now() + 3 * 3600_000)
  return Date.UTC(local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate() - back) - 3 * 3600_000
}

describe('period in the address', () => {
  it('a period link shows its period; choices are history entries; links carry the period', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    await rows(card(page, 'Время касс')).first().waitFor()
    assert.deepEqual(query(page), {})
    let request = nextApiRequest(page, '/stats')
    await dayChip(page, 7).click()
    let body = (await request).body
    assert.deepEqual(query(page), { days: '7' })
    assert.ok(Math.abs(Date.parse(body.to) - Date.parse(body.from) - 7 * day) <= 3600_000)
    assert.ok(await isSelected(dayChip(page, 7)))

    request = nextApiRequest(page, '/stats')
    await dayChip(page, 'yesterday').click()
    body = (await request).body
    assert.deepEqual(query(page), { day: 'yesterday' })
    assert.equal(Date.parse(body.from), moscowMidnight(1))
    assert.equal(Date.parse(body.to), moscowMidnight(0) - 1)
    const yesterday = new Date(moscowMidnight(1) + 3 * 3600_000).toISOString().slice(0, 10)
    assert.equal(await page.locator('[data-test=period-span]').first().innerText(), `${yesterday} - ${yesterday}`)

    request = nextApiRequest(page, '/stats')
    await page.goBack()
    body = (await request).body
    assert.deepEqual(query(page), { days: '7' })
    assert.ok(await isSelected(dayChip(page, 7)))
    assert.ok(Math.abs(Date.parse(body.to) - Date.parse(body.from) - 7 * day) <= 3600_000)

    request = nextApiRequest(page, '/stats')
    await page.goForward()
    assert.equal(Date.parse((await request).body.from), moscowMidnight(1))
    assert.ok(await isSelected(dayChip(page, 'yesterday')))

    // A row link to another screen keeps the period in the address.
    request = nextApiRequest(page, '/document')
    await rows(card(page, 'Время касс')).filter({ hasText: 'Работа с покупателем' }).locator('a').click()
    assert.equal(Date.parse((await request).body.from), moscowMidnight(1))
    assert.equal(new URL(page.url()).pathname, '/document')
    assert.deepEqual(query(page), { day: 'yesterday' })

    // Back on the first entry, which had no period of its own: all time.
    for (const expected of [{ day: 'yesterday' }, { days: '7' }]) {
      request = nextApiRequest(page, '/stats')
      await page.goBack()
      await request
      assert.deepEqual(query(page), expected)
    }
    // A late answer of the entry before may still come in: wait for all time.
    request = nextApiRequest(page, '/stats', (body) => body.from === '1970-01-01T00:00:00.000Z')
    await page.goBack()
    await request
    assert.ok(await isSelected(dayChip(page, 0)))
    await page.close()
  })

  it('a copied link with two instants shows exactly that range, whatever the stored period', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/?days=30')
    await rows(card(page, 'Время касс')).first().waitFor()
    const from = new Date(Date.now() - 3 * day).toISOString()
    const to = new Date(Date.now() - day).toISOString()
    const request = nextApiRequest(page, '/session')
    await page.goto(`${server.url}/session?from=${from}&to=${to}`)
    // The period exactly; the sessions' list asks for its first rows beside it.
    const { from: asked, to: until, ...list } = (await request).body
    assert.deepEqual({ from: asked, to: until }, { from, to })
    assert.deepEqual(list, { limit: 500 })
    assert.ok(await isSelected(page.locator('[data-test=period-range]').first()))
    assert.ok(!(await isSelected(dayChip(page, 30))))
    await page.close()
  })
})

describe('CSV download', () => {
  it('holds the filtered rows in the table order, with the period in the file name', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/message?days=14')
    const table = card(page, 'Сообщения').last()
    await rows(table).first().waitFor()
    await table.locator('[data-test=search] input').fill('вес')
    await page.waitForFunction(() => [...document.querySelectorAll('table')].some((t) => t.rows.length > 1 && [...t.tBodies[0].rows].every((r) => /вес/i.test(r.cells[0].textContent))))
    await table.locator('th', { hasText: 'Ожидание консультанта' }).click() // ascending
    await table.locator('th', { hasText: 'Ожидание консультанта' }).click() // descending
    const shown = await rows(table).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent.trim())))
    assert.ok(shown.length >= 2)

    const [file] = await Promise.all([page.waitForEvent('download'), table.locator('[data-test=download-csv]').click()])
    const period = (await page.locator('[data-test=period-span]').first().innerText()).split(' - ').map((s) => s.replace(':', '-'))
    assert.equal(file.suggestedFilename(), `Сообщения ${period[0]} — ${period[1]}.csv`)
    const bytes = readFileSync(await file.path())
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
    const lines = bytes.toString('utf8').slice(1).split('\r\n')
    assert.equal(lines.pop(), '')
    assert.equal(lines[0], 'Текст;Кол-во;Ожидание консультанта, с;Длительность вмешательства, с')
    const written = lines.slice(1).map((l) => l.split(';'))
    assert.deepEqual(
      written.map((cells) => cells.slice(0, 2)),
      shown.map((cells) => cells.slice(0, 2)),
    )
    // Durations are seconds with a decimal comma, the figures the table shows to its rounding.
    const unit = { мс: 0.001, с: 1, мин: 60, ч: 3600 }
    for (const [i, cells] of written.entries()) {
      for (const c of [2, 3]) {
        const [figure, name] = shown[i][c] === '0' ? ['0', 'с'] : shown[i][c].split(' ')
        assert.match(cells[c], /^\d+(,\d{1,3})?$/)
        const seconds = Number(cells[c].replace(',', '.'))
        assert.ok(Math.abs(seconds - Number(figure) * unit[name]) <= unit[name] / 1000, `${cells[c]} against ${shown[i][c]}`)
      }
    }
    await page.close()
  })
})

describe('trend chart', () => {
  it('draws the period with the one before, names a bucket with units and narrows the period on a drag', async () => {
    const page = await browser.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    const files = []
    // Bytes on the wire, near enough: each file's body gzipped as the server sends it.
    page.on('response', (res) =>
      files.push(res.body().then((b) => ({ url: res.url(), bytes: gzipSync(b).length }), () => ({ url: res.url(), bytes: 0 }))),
    )
    const current = nextApiRequest(page, '/trend')
    await page.goto(server.url + '/?days=7')
    const body = (await current).body
    // The period goes as instants with the browser's zone, so that buckets are Moscow days.
    assert.match(body.from, /Z$/)
    assert.equal(body.tz, 'Europe/Moscow')
    const chart = page.locator('[data-test=trend-chart]')
    await chart.locator('canvas').waitFor()
    await rows(card(page, 'Время касс')).first().waitFor()
    await screenshot(page, 'dashboard-trend')

    const sent = (await Promise.all(files)).filter((f) => !new URL(f.url).pathname.startsWith('/api/'))
    const chunk = sent.find((f) => /TrendChart-.*\.js$/.test(f.url))
    assert.ok(chunk, 'the chart chunk is loaded when the chart is drawn')
    const kib = sent.reduce((sum, f) => sum + f.bytes, 0) / 1024
    console.log(`dashboard with chart: ${sent.length} files, ${kib.toFixed(1)} KiB transferred (gzip), chart chunk ${(chunk.bytes / 1024).toFixed(1)} KiB`)
    // The dashboard with its key figure tiles, the trend and its chart: a budget, not a target.
    assert.ok(kib < 255)

    const box = await chart.locator('.u-over').boundingBox()
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2)
    const tooltip = page.locator('[data-test=trend-tooltip]')
    await tooltip.waitFor()
    assert.match(await tooltip.innerText(), /Период: [\d\s]+ шт\.\nПредыдущий период: [\d\s]+ шт\./)
    assert.match(await page.locator('[data-test=trend-legend]').innerText(), /Период\s+Предыдущий период/)

    // Receipt sums come in kopecks and show as rubles with kopecks.
    await page.locator('[data-test=metric-revenue]').click()
    await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2)
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2)
    await page.waitForFunction(() => /₽/.test(document.querySelector('[data-test=trend-tooltip]')?.textContent ?? ''))
    assert.match(await tooltip.innerText(), /Период: [\d\s]+,\d\d\s₽\nПредыдущий период: ([\d\s]+,\d\d\s₽|—)/)
    await screenshot(page, 'dashboard-trend-revenue')

    const narrowed = nextApiRequest(page, '/stats')
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 5 })
    await page.mouse.up()
    const range = (await narrowed).body
    await page.waitForURL((url) => url.searchParams.has('from'))
    const q = query(page)
    assert.deepEqual(q, { from: range.from, to: range.to })
    const length = Date.parse(range.to) + 1 - Date.parse(range.from)
    assert.ok(length >= day && length < 7 * day && length % day === 0, `whole days: ${length}`)
    assert.ok(await isSelected(page.locator('[data-test=period-range]').first()))
    await page.close()
  })
})

describe('stores', () => {
  it('the store filter restricts the figures and stays on links; tables group terminals by store', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/document')
    await rows(card(page, 'Статистика по кассам')).first().waitFor()
    const request = nextApiRequest(page, '/document')
    await page.locator('[data-test=store-filter]').click()
    await page.getByRole('option', { name: 'Магазин 2' }).click()
    const { body } = await request
    assert.equal(typeof body.store, 'number')
    assert.equal(query(page).store, String(body.store))
    const table = card(page, 'Статистика по кассам')
    await page.waitForFunction(() => [...document.querySelectorAll('[data-test=card] table tbody tr')].length > 0)
    const stores = await rows(table).evaluateAll((trs) => trs.map((tr) => tr.cells[1]?.textContent.trim()))
    assert.ok(stores.length > 0 && stores.every((s) => s === 'Магазин 2'), JSON.stringify(stores))

    const next = nextApiRequest(page, '/stats')
    await page.getByRole('button', { name: 'Меню' }).click()
    await page.locator('.v-navigation-drawer').getByText('Общая', { exact: true }).click()
    assert.equal((await next).body.store, body.store)

    await page.goto(server.url + '/session')
    const sessions = card(page, 'Статистика по кассам')
    await rows(sessions).first().waitFor()
    await sessions.locator('[data-test=group-by-store] input').check()
    await sessions.locator('[data-test=store-group]').nth(1).waitFor()
    assert.deepEqual(
      await sessions.locator('[data-test=store-group] .font-weight-medium').allInnerTexts(),
      ['Магазин 1', 'Магазин 2'],
    )
    await screenshot(page, 'sessions-by-store')
    await page.close()
  })
})

describe('phone', () => {
  it('a wide table keeps its name column in place while the rest scrolls', async () => {
    const page = await browser.newPage()
    await page.setViewportSize({ width: 390, height: 844 })
    await page.goto(server.url + '/document')
    const table = card(page, 'Статистика по кассам')
    await rows(table).first().waitFor()
    const scroller = table.locator('.v-table__wrapper')
    const name = rows(table).first().locator('td').first()
    const last = rows(table).first().locator('td').last()
    const [nameBefore, lastBefore] = [await name.boundingBox(), await last.boundingBox()]
    assert.ok(lastBefore.x + lastBefore.width > 390, 'the table is wider than the phone')
    await scroller.evaluate((el) => (el.scrollLeft = el.scrollWidth))
    const [nameAfter, lastAfter] = [await name.boundingBox(), await last.boundingBox()]
    assert.equal(nameAfter.x, nameBefore.x)
    assert.ok(lastAfter.x < lastBefore.x)
    assert.ok(nameAfter.x >= 0 && nameAfter.x + nameAfter.width <= 390)
    await scroller.evaluate((el) => (el.scrollLeft = 0))
    await screenshot(page, 'phone-documents')
    await page.goto(server.url + '/')
    await rows(card(page, 'Время касс')).first().waitFor()
    await screenshot(page, 'phone-dashboard')
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
