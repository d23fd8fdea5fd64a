// The fleet status screen flags a terminal whose clock runs ahead: its records dated beyond
// the server's clock wait, and the screen says by how much.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer, startSimulator } from '../lib/server.mjs'
import { launchBrowser } from '../lib/browser.mjs'
import { card, rows } from '../lib/console.mjs'

let server
let browser
const terminals = []

before(async () => {
  server = await startServer()
  for (const [name, address] of [['Касса спешит', '127.0.2.1'], ['Касса точна', '127.0.2.2']]) {
    await api(server, '/cash/add', { name, store: 'Магазин 1', address })
  }
  // Histories from half an hour ago, sent whole: the one ahead holds records up to an hour on.
  const history = { terminals: 1, start: new Date(Date.now() - 30 * 60_000).toISOString(), 'records-per-request': 0 }
  terminals.push(startSimulator(server, { ...history, 'first-address': '127.0.2.1', 'clock-ahead': 3600 }))
  terminals.push(startSimulator(server, { ...history, 'first-address': '127.0.2.2' }))
  const deadline = Date.now() + 20_000
  for (;;) {
    const state = await api(server, '/cash/state', {})
    const by = Object.fromEntries(state.list.map((c) => [c.name, c]))
    if (by['Касса спешит'].clock_ahead !== null && by['Касса точна'].newest.ad !== null) break
    if (Date.now() > deadline) throw new Error(`clock not flagged: ${JSON.stringify(state)}`)
    await new Promise((r) => setTimeout(r, 200))
  }
  browser = await launchBrowser()
})

after(async () => {
  for (const t of terminals) await t.stop()
  await browser?.close()
  await server?.stop()
})

describe('clock ahead', () => {
  it('shows how far the clock runs ahead and counts the terminal as a problem', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/state')
    const table = card(page, 'Кассы')
    await rows(table).nth(1).waitFor()
    const headers = await table.locator('thead th').evaluateAll((ths) => ths.map((th) => th.textContent.trim()))
    const column = headers.indexOf('Часы спешат на')
    assert.ok(column >= 0, JSON.stringify(headers))
    const ahead = Object.fromEntries(
      await rows(table).evaluateAll(
        (trs, i) => trs.map((tr) => [tr.cells[0].textContent.trim(), tr.cells[i].textContent.trim()]),
        column,
      ),
    )
    assert.match(ahead['Касса спешит'], /\d/)
    assert.equal(ahead['Касса точна'], '')

    await table.locator('[data-test=filter-problems]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card] table tbody tr').length >= 1)
    const problems = await rows(table).evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent.trim()))
    assert.ok(problems.includes('Касса спешит'), JSON.stringify(problems))
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
