// Calendar periods in the browser's zone: the chips send the local week's and month's
// instants, the trend compares them with the same calendar span before, and the chart draws
// its edges: a single bucket, the bucket still running, all time from its first record.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { isSelected } from '../lib/console.mjs'

const hour = 3600_000
const day = 24 * hour
let server

before(async () => {
  const db = generateDb({ records: 6000, terminals: 4, stores: 2, days: 45, seed: 23 })
  server = await startServer({ db })
})

after(async () => {
  await server?.stop()
})

// Neither zone has daylight saving time, so local midnights are fixed offsets from UTC.
const zones = [
  ['Europe/Moscow', 3],
  ['Asia/Vladivostok', 10],
]

/** Local midnights of a zone `offset` hours ahead of UTC, as UTC milliseconds. */
function localCalendar(offset, now = Date.now()) {
  const local = new Date(now + offset * hour)
  const [y, m, d] = [local.getUTCFullYear(), local.getUTCMonth(), local.getUTCDate()]
  const midnight = (yy, mm, dd) => Date.UTC(yy, mm, dd) - offset * hour
  const monday = midnight(y, m, d - ((local.getUTCDay() + 6) % 7))
  return { today: midnight(y, m, d), monday, month: midnight(y, m, 1), monthBefore: midnight(y, m - 1, 1) }
}

const iso = (ms) => new Date(ms).toISOString()
const chip = (page, key) => page.locator(`[data-test=period-${key}]`).first()

/** The bodies of the next two trend calls (the period and the one before), in UTC milliseconds, by start. */
function nextTrends(page) {
  const periods = []
  return new Promise((resolve) => {
    const listen = (req) => {
      if (req.method() !== 'POST' || new URL(req.url()).pathname !== '/api/trend') return
      const body = JSON.parse(req.postData())
      periods.push([Date.parse(body.from), Date.parse(body.to)])
      if (periods.length < 2) return
      page.off('request', listen)
      resolve(periods.sort((a, b) => a[0] - b[0]))
    }
    page.on('request', listen)
  })
}

for (const [timezoneId, offset] of zones) {
  describe(`calendar periods in ${timezoneId}`, () => {
    let browser
    before(async () => {
      browser = await launchBrowser({ timezoneId })
    })
    after(async () => {
      await browser?.close()
    })

    it('last week and this month are local calendar spans, compared with the span before', async () => {
      const page = await browser.newPage()
      const cal = localCalendar(offset)
      let stats = nextApiRequest(page, '/stats')
      let trends = nextTrends(page)
      await page.goto(server.url + '/?week=last')
      const week = (await stats).body
      assert.deepEqual(week, { from: iso(cal.monday - 7 * day), to: iso(cal.monday - 1) })
      assert.deepEqual(await trends, [
        [cal.monday - 14 * day, cal.monday - 7 * day - 1],
        [cal.monday - 7 * day, cal.monday - 1],
      ])
      assert.ok(await isSelected(chip(page, 'week-last')))
      const chart = page.locator('[data-test=trend-chart]')
      await chart.locator('canvas').waitFor()
      // A whole week has no running bucket.
      assert.equal(await page.locator('[data-test=trend-partial]').count(), 0)
      await screenshot(page, `calendar-last-week-${offset}`)

      stats = nextApiRequest(page, '/stats')
      trends = nextTrends(page)
      await chip(page, 'month-this').click()
      const month = (await stats).body
      assert.equal(month.from, iso(cal.month))
      assert.ok(Math.abs(Date.parse(month.to) - Date.now()) < 60_000)
      const [before, current] = await trends
      assert.deepEqual(current, [cal.month, Date.parse(month.to)])
      assert.equal(before[0], cal.monthBefore)
      await page.waitForURL((url) => url.searchParams.get('month') === 'this')
      assert.ok(await isSelected(chip(page, 'month-this')))
      assert.ok(!(await isSelected(chip(page, 'week-last'))))
      await page.locator('[data-test=trend-partial]').waitFor()
      assert.match(await page.locator('[data-test=trend-legend]').innerText(), /Период\s+Предыдущий период\s+интервал еще идет/)
      await screenshot(page, `calendar-this-month-${offset}`)
      await page.close()
    })

    it("yesterday is the local day, and its chart's buckets add up to its table", async () => {
      const page = await browser.newPage()
      const cal = localCalendar(offset)
      const yesterday = cal.today - day
      const stats = nextApiRequest(page, '/stats')
      const trend = nextApiRequest(page, '/trend', (b) => Date.parse(b.from) === yesterday)
      await page.goto(server.url + '/?day=yesterday')
      const period = (await stats).body
      assert.deepEqual(period, { from: iso(yesterday), to: iso(cal.today - 1) })
      const body = (await trend).body
      assert.equal(body.tz, timezoneId)
      // The same two questions the chart and the table asked, to the same server.
      const post = (path, b) =>
        fetch(`${server.url}/api${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) }).then((r) => r.json())
      const [buckets, table] = await Promise.all([post('/trend', body).then((t) => t.buckets), post('/stats', period)])
      assert.equal(buckets.length, 24)
      assert.equal(Date.parse(buckets[0].from), yesterday)
      const total = (kind) => buckets.reduce((n, b) => n + b[kind].count, 0)
      assert.ok(table.ad.count > 0)
      assert.equal(total('ad'), table.ad.count)
      assert.equal(total('intervention'), table.interventions)
      await page.close()
    })

    it('today in its first hour draws one bucket; all time starts at the first record', async () => {
      const page = await browser.newPage()
      const cal = localCalendar(offset)
      // Twenty minutes after the local midnight: one hourly bucket, still running.
      await page.clock.setFixedTime(new Date(cal.today + 20 * 60_000))
      const trends = nextTrends(page)
      await page.goto(server.url + '/?day=today')
      const [, current] = await trends
      assert.deepEqual(current, [cal.today, cal.today + 20 * 60_000])
      await page.locator('[data-test=trend-chart] canvas').waitFor()
      await page.locator('[data-test=trend-partial]').waitFor()
      const box = await page.locator('[data-test=trend-chart] .u-over').boundingBox()
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
      assert.match(await page.locator('[data-test=trend-tooltip]').innerText(), /00:00 - 00:20 \(интервал еще идет\)/)
      await screenshot(page, `calendar-first-hour-${offset}`)

      const allTime = nextApiRequest(page, '/trend')
      await chip(page, '0').click()
      // Not from 1970: the server starts the trend at the first stored record.
      assert.equal((await allTime).body.from, undefined)
      const span = page.locator('[data-test=period-span]').first()
      await page.waitForFunction(() => /^\d{4}-\d\d-\d\d/.test(document.querySelector('[data-test=period-span]')?.textContent.trim() ?? ''))
      const first = Date.parse((await span.innerText()).slice(0, 10))
      // The generated records span 45 days up to now, and the chart starts with them.
      assert.ok(first >= cal.today - 53 * day && first <= cal.today - 44 * day, await span.innerText())
      await screenshot(page, `calendar-all-time-${offset}`)
      await page.close()
    })
  })
}
