// A fleet of 3000 terminals: the per-terminal tables and the fleet status screen page, sort
// and search on the server, while a short list (the other browser tests) stays in the browser.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, generateDb, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, expectTitle, rows } from '../lib/console.mjs'

let server
let browser

before(async () => {
  // 100 stores of 30 terminals each, "Касса 1" to "Касса 30" in every store.
  const db = generateDb({ records: 30000, terminals: 3000, stores: 100, days: 7, seed: 11 })
  server = await startServer({ db })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

const names = (table) => rows(table).evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent.trim()))
const footer = (table) => table.locator('.v-data-table-footer__info').innerText()

describe('a large fleet', () => {
  it('pages, sorts and searches the fleet status on the server', async () => {
    const page = await browser.newPage()
    const first = nextApiRequest(page, '/cash/state', (body) => body?.limit !== undefined && body?.offset !== undefined)
    await page.goto(server.url + '/state')
    await expectTitle(page, 'Состояние касс')
    const table = card(page, 'Кассы')
    await table.locator('[data-test=server-paged]').waitFor()
    // The screen's own order, the newest record first, is the server's.
    assert.deepEqual((await first).body, { silent_hours: 2, limit: 10, offset: 0, sort: 'newest' })
    await page.waitForFunction(() => /3000/.test(document.querySelector('.v-data-table-footer__info')?.textContent ?? ''))
    assert.equal(await rows(table).count(), 10)

    // The next page comes from the server.
    const second = nextApiRequest(page, '/cash/state', (body) => body?.offset === 10)
    await table.locator('.v-pagination__next button').click()
    assert.equal((await second).body.limit, 10)
    await page.waitForFunction(() => /11/.test(document.querySelector('.v-data-table-footer__info')?.textContent ?? ''))

    // Sorting by name asks the server, which orders the whole fleet.
    const byName = nextApiRequest(page, '/cash/state', (body) => body?.sort === 'name')
    await table.locator('th', { hasText: /^Имя$/ }).click()
    assert.equal((await byName).body.offset, 0)
    const expected = await api(server, '/cash/state', { limit: 10, sort: 'name' })
    await page.waitForFunction(
      (want) => [...document.querySelectorAll('[data-test=card] table tbody tr')].slice(0, 10).map((tr) => tr.cells[0].textContent.trim()).join('|') === want,
      expected.list.map((c) => c.name).join('|'),
    )

    // The search is the server's filter of the terminals' names.
    const searched = nextApiRequest(page, '/cash/state', (body) => body?.q === 'касса 7')
    await table.locator('[data-test=search] input').fill('касса 7')
    await searched
    await page.waitForFunction(() => /из 100$/.test((document.querySelector('.v-data-table-footer__info')?.textContent ?? '').trim()))
    assert.ok((await names(table)).every((n) => n === 'Касса 7'))
    await screenshot(page, 'large-fleet-state')

    // A choice of state is the server's too.
    const problems = nextApiRequest(page, '/cash/state', (body) => body?.only === 'problems')
    await table.locator('[data-test=filter-problems]').click()
    await problems
    await page.close()
  })

  it('pages the per-terminal statistics on the server, its figures over the whole fleet', async () => {
    const page = await browser.newPage()
    const paged = nextApiRequest(page, '/session', (body) => body?.limit === 10)
    await page.goto(server.url + '/session')
    const table = card(page, 'Статистика по кассам')
    await table.locator('[data-test=server-paged]').waitFor()
    assert.equal((await paged).body.offset, 0)
    await page.waitForFunction(() => /3000/.test(document.querySelector('.v-data-table-footer__info')?.textContent ?? ''))
    assert.equal(await rows(table).count(), 10)

    const longest = nextApiRequest(page, '/session', (body) => body?.sort === 'session.duration_max')
    await table.locator('th', { hasText: /^Максимальное$/ }).click()
    await longest
    const descending = nextApiRequest(page, '/session', (body) => body?.sort === '-session.duration_max')
    await table.locator('th', { hasText: /^Максимальное$/ }).click()
    await descending
    await page.waitForLoadState('networkidle')
    assert.match(await footer(table), /^1-10 из 3000$/)
    await screenshot(page, 'large-fleet-sessions')
    await page.close()
  })
})
