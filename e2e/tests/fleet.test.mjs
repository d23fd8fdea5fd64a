// The fleet status screen against simulated terminals: one connected, one that connected and
// left, one never connected, and an address that matches no terminal.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer, startSimulator } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { card, expectTitle, rows } from '../lib/console.mjs'

let server
let browser
let connected

before(async () => {
  server = await startServer()
  for (const [name, address] of [['Касса 1', '127.0.1.1'], ['Касса 2', '127.0.1.2'], ['Касса 3', '10.9.9.9']]) {
    await api(server, '/cash/add', { name, store: 'Магазин 1', address })
  }
  connected = startSimulator(server, { terminals: 1, 'first-address': '127.0.1.1' })
  const left = startSimulator(server, { terminals: 1, 'first-address': '127.0.1.2', duration: 2 })
  const unknown = startSimulator(server, { terminals: 1, 'first-address': '127.0.1.60', duration: 2 })
  await Promise.all([left.exited, unknown.exited])
  // The server learns of the ends of the calls a moment later.
  const deadline = Date.now() + 20_000
  for (;;) {
    const state = await api(server, '/cash/state', {})
    const by = Object.fromEntries(state.list.map((c) => [c.name, c.state]))
    if (by['Касса 1'] === 'online' && by['Касса 2'] === 'offline' && state.unknown.length) break
    if (Date.now() > deadline) throw new Error(`fleet state not reached: ${JSON.stringify(state)}`)
    await new Promise((r) => setTimeout(r, 200))
  }
  browser = await launchBrowser()
})

after(async () => {
  await connected?.stop()
  await browser?.close()
  await server?.stop()
})

describe('fleet status', () => {
  it('lists every terminal with its state, counts the problems and filters them', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/state')
    await expectTitle(page, 'Состояние касс')
    const table = card(page, 'Кассы')
    await rows(table).nth(2).waitFor()
    const states = Object.fromEntries(
      await rows(table).evaluateAll((trs) =>
        trs.map((tr) => [tr.cells[0].textContent.trim(), tr.cells[3].querySelector('[data-test^=state-]').textContent.trim()]),
      ),
    )
    assert.deepEqual(states, { 'Касса 1': 'на связи', 'Касса 2': 'нет связи', 'Касса 3': 'ни разу не подключалась' })
    // The connected terminal is a problem only while it has delivered nothing for too long.
    const problems = Number((await page.locator('[data-test=problem-count]').innerText()).match(/\d+/)[0])
    assert.ok(problems === 2 || problems === 3)
    await page.locator('[data-test=problem-badge]').getByText(String(problems)).waitFor()

    await table.locator('[data-test=filter-never]').click()
    await page.waitForFunction(() => document.querySelectorAll('[data-test=card] table tbody tr').length >= 1)
    assert.deepEqual(await rows(table).evaluateAll((trs) => trs.map((tr) => tr.cells[0].textContent.trim())), ['Касса 3'])
    await table.locator('[data-test=filter-all]').click()
    await rows(table).nth(2).waitFor()
    await screenshot(page, 'state')

    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'phone-state')
    await page.close()
  })

  it('an unknown address is one click from a pre-filled add form', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/state')
    const unknown = card(page, 'Неизвестные адреса')
    const row = rows(unknown).filter({ hasText: '127.0.1.60' })
    await row.waitFor()
    await row.locator('[data-test=add-unknown]').click()
    await page.waitForURL(/\/cash\/add\?address=127\.0\.1\.60$/)
    assert.equal(await page.locator('[data-test=field-address] input').inputValue(), '127.0.1.60')
    await page.close()
  })

  it('the terminal list and the terminal page show the state', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash')
    await page.locator('table tbody tr', { hasText: 'Касса 2' }).getByText('нет связи').waitFor()
    await page.locator('table tbody tr', { hasText: 'Касса 1' }).getByText('на связи').waitFor()
    await page.goto(server.url + '/cash/3')
    await page.locator('[data-test=cash-state]').getByText('ни разу не подключалась').waitFor()
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
