// Statistics screens on a generated database: the dashboard, the period and its storage,
// links from the tables, and screenshots of the main screens.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, dayChip, isSelected, pageTitle, rows, expectTitle } from '../lib/console.mjs'

const epoch = '1970-01-01T00:00:00.000Z'
const day = 24 * 3600 * 1000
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

describe('dashboard', () => {
  it('first visit: all time, thirteen duration rows, messages by count', async (t) => {
    const page = await browser.newPage()
    const transferred = []
    page.on('requestfinished', (req) => transferred.push(req.sizes().then((s) => ({ url: req.url(), bytes: s.responseBodySize }))))
    const request = nextApiRequest(page, '/stats')
    await page.goto(server.url + '/')
    const { body } = await request
    assert.equal(body.from, epoch)
    assert.ok(Math.abs(Date.parse(body.to) - Date.now()) < 60_000)
    await expectTitle(page, 'Общая')
    assert.ok(await isSelected(dayChip(page, 0)))

    const durations = card(page, 'Время касс')
    await rows(durations).nth(12).waitFor()
    assert.equal(await rows(durations).count(), 13)
    assert.match(await rows(durations).first().innerText(), /^Реклама\t/)

    const messages = rows(card(page, 'Сообщения'))
    await messages.first().waitFor()
    const counts = await messages.evaluateAll((trs) => trs.map((tr) => Number(tr.children[1].textContent)))
    assert.ok(counts.length > 1)
    assert.deepEqual(counts, [...counts].sort((a, b) => b - a))
    await screenshot(page, 'dashboard')

    // The trend and the tables of one screen share its period: the figures are asked for once.
    const asked = (await Promise.all(transferred)).filter((f) => new URL(f.url).pathname === '/api/stats')
    assert.equal(asked.length, 1)
    const files = (await Promise.all(transferred)).filter((f) => !new URL(f.url).pathname.startsWith('/api/'))
    const kib = files.reduce((sum, f) => sum + f.bytes, 0) / 1024
    t.diagnostic(`first screen: ${files.length} files, ${kib.toFixed(1)} KiB transferred (gzip)`)
    await page.close()
  })

  it('a chosen period reloads the data and survives a reload and another screen', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    await rows(card(page, 'Время касс')).first().waitFor()

    let request = nextApiRequest(page, '/stats')
    await dayChip(page, 7).click()
    const chosen = (await request).body
    assert.ok(Math.abs(Date.parse(chosen.to) - Date.parse(chosen.from) - 7 * day) <= 3600_000) // a clock change may fall inside
    assert.ok(await isSelected(dayChip(page, 7)))

    request = nextApiRequest(page, '/stats')
    await page.reload()
    const reloaded = (await request).body
    assert.ok(await isSelected(dayChip(page, 7)))
    assert.ok(Date.parse(reloaded.to) >= Date.parse(chosen.to))
    assert.ok(Math.abs(Date.parse(reloaded.to) - Date.parse(reloaded.from) - 7 * day) <= 3600_000)

    request = nextApiRequest(page, '/ad')
    await page.goto(server.url + '/ad')
    const other = (await request).body
    assert.ok(await isSelected(dayChip(page, 7)))
    assert.ok(Date.parse(other.to) > Date.parse(chosen.to))

    // Clicking the selected chip again refreshes the data.
    request = nextApiRequest(page, '/ad')
    await dayChip(page, 7).click()
    assert.ok(Date.parse((await request).body.to) >= Date.parse(other.to))

    request = nextApiRequest(page, '/ad')
    await dayChip(page, 0).click()
    assert.equal((await request).body.from, epoch)
    await page.close()
  })

  it('a custom range picked in reverse covers whole local days', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    await rows(card(page, 'Время касс')).first().waitFor()
    await page.locator('[data-test=period-range]').first().click()
    const picker = page.locator('.v-date-picker')
    await picker.getByRole('button', { name: 'Предыдущий месяц' }).click()
    // The browser runs in Moscow time (UTC+3 all year); the shown month is the previous one.
    const shown = new Date(Date.now() + 3 * 3600_000)
    shown.setUTCDate(1)
    shown.setUTCMonth(shown.getUTCMonth() - 1)
    const [y, m] = [shown.getUTCFullYear(), shown.getUTCMonth()]
    // Day buttons are named by the full date, for example "вторник, 10 ноября 2026 г".
    const dayButton = (d) => {
      const name = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' }).format(new Date(y, m, d))
      return picker.getByRole('button', { name: new RegExp(`, ${name.replace(/\.$/, '')}`) })
    }
    await dayButton(10).click()
    const request = nextApiRequest(page, '/stats')
    await dayButton(3).click()
    const { body } = await request
    assert.equal(body.from, new Date(Date.UTC(y, m, 3, -3)).toISOString())
    assert.equal(body.to, new Date(Date.UTC(y, m, 10, 20, 59, 59, 999)).toISOString())
    const label = `${y}-${String(m + 1).padStart(2, '0')}-03 - ${y}-${String(m + 1).padStart(2, '0')}-10`
    await page.locator('[data-test=period-range]').first().getByText(label).waitFor()
    assert.ok(!(await isSelected(dayChip(page, 0))))
    await screenshot(page, 'custom-range')
    await dayChip(page, 0).click()
    await page.close()
  })

  it('a message text with spaces leads to its own screen', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    const row = rows(card(page, 'Сообщения')).filter({ hasText: 'Неверный вес товара' })
    const request = nextApiRequest(page, '/message/' + encodeURIComponent('Неверный вес товара'))
    await row.locator('a').click()
    await request
    await page.waitForURL(/\/message\//)
    assert.equal(new URL(page.url()).pathname, '/message/' + encodeURIComponent('Неверный вес товара'))
    assert.equal(await pageTitle(page).innerText(), 'Неверный вес товара')
    await expectTitle(page, 'Неверный вес товара')
    await card(page, 'Неверный вес товара').waitFor()
    await rows(card(page, 'Статистика по кассам')).first().waitFor()
    assert.ok((await rows(card(page, 'Статистика по кассам')).count()) >= 1)
    await screenshot(page, 'message-text')
    await page.close()
  })
})

describe('screens', () => {
  const screens = [
    ['/ad', 'Реклама', 'Рекламы'],
    ['/ad/' + encodeURIComponent('Свежая выпечка'), 'Свежая выпечка', 'Реклама на кассах'],
    ['/ad/playlist/' + encodeURIComponent('Утро'), 'Утро', 'Кассы'],
    ['/intervention', 'Вмешательства', 'Типы вмешательства'],
    ['/intervention/weightcontrol', 'Ошибка контроля веса', 'Статистика по кассам'],
    ['/position', 'Позиции', 'Статистика по кассам'],
    ['/document', 'Документы', 'Статистика по кассам'],
    ['/message', 'Сообщения', 'Сообщения'],
    ['/session', 'Сессии', 'Статистика по кассам'],
    ['/cash', 'Список касс', null],
    ['/cash/1', null, 'Время кассы'],
    ['/cash/1/ad', null, 'Рекламы'],
    ['/cash/1/intervention', null, 'Вмешательства'],
    ['/cash/1/session', null, 'Сессии кассы'],
  ]
  for (const [path, title, table] of screens) {
    it(`${decodeURIComponent(path)} shows its data`, async () => {
      const page = await browser.newPage()
      await page.goto(server.url + path)
      const body = table ? rows(card(page, table)) : page.locator('table tbody tr')
      await body.first().waitFor()
      if (title) await expectTitle(page, title)
      assert.doesNotMatch(await body.first().innerText(), /Нет данных|Загрузка/)
      await screenshot(page, decodeURIComponent(path).slice(1).replace(/[^\wа-яёА-ЯЁ]+/g, '-'))
      await page.close()
    })
  }

  it('showings without a playlist are a row of their own, so the playlists add up to every showing', async () => {
    const answer = await api(server, '/ad', { from: epoch, to: new Date().toISOString() })
    assert.ok(answer.playlists[''].ad.count > 0, 'the generated file shows ads outside any playlist')
    const page = await browser.newPage()
    await page.goto(server.url + '/ad')
    const playlists = rows(card(page, 'Плейлисты'))
    await playlists.first().waitFor()
    const cells = await playlists.evaluateAll((trs) =>
      trs.map((tr) => ({
        name: tr.children[0].textContent.trim(),
        linked: tr.children[0].querySelector('a') !== null,
        count: Number(tr.children[tr.children.length - 1].textContent.replace(/\D/g, '')),
      })),
    )
    const named = Object.keys(answer.playlists).filter((name) => name !== '')
    assert.deepEqual(
      cells.map((c) => c.name),
      [...named, 'Без плейлиста'],
    )
    assert.deepEqual(
      cells.map((c) => c.linked),
      [...named.map(() => true), false],
    )
    assert.equal(
      cells.reduce((n, c) => n + c.count, 0),
      answer.ad.count,
    )
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
