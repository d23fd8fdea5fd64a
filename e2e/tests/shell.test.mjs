// The page frame on an empty database: empty tables, unknown routes, the error dialog and
// the navigation drawer.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { card, dialog, pageTitle, rows, expectTitle } from '../lib/console.mjs'

let server
let browser

before(async () => {
  server = await startServer()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

describe('empty database', () => {
  it('the dashboard lists all thirteen durations and "Нет данных" for messages', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    const durations = rows(card(page, 'Время касс'))
    await durations.nth(12).waitFor()
    assert.equal(await durations.count(), 13)
    assert.match(await durations.first().innerText(), /^Реклама\t0\t0\t0\t0$/)
    const messages = card(page, 'Сообщения')
    await messages.getByText('Нет данных').waitFor()
    assert.equal(await rows(messages).count(), 1)
    await screenshot(page, 'dashboard-empty')
    await page.close()
  })

  it('the dashboard starts with the first steps: the catalogue, the address terminals use, the wait', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    const steps = page.locator('[data-test=first-steps]')
    await steps.locator('[data-test=grpc-address]').waitFor()
    // The server listens on loopback's address in the tests; the console was opened the same way.
    const { grpc_address } = await (await fetch(`${server.url}/api/setup`, { method: 'POST' })).json()
    assert.equal(await steps.locator('[data-test=grpc-address]').innerText(), grpc_address.replace(/^(0\.0\.0\.0|\[::\])?:/, `${new URL(server.url).hostname}:`))
    assert.deepEqual(
      await steps.locator('a').evaluateAll((links) => links.map((a) => new URL(a.href).pathname)),
      ['/store', '/cash/add', '/cash/add/multiple/cashserver'],
    )
    assert.match(await steps.innerText(), /раз в 1 ч/)
    await page.close()
  })
})

describe('security policy', () => {
  it('the console loads and works under its Content-Security-Policy', async () => {
    const page = await browser.newPage()
    await page.addInitScript(() => {
      window.violations = []
      document.addEventListener('securitypolicyviolation', (e) =>
        window.violations.push(`${e.violatedDirective} ${e.blockedURI}`))
    })
    const response = await page.goto(server.url + '/')
    const headers = response.headers()
    assert.match(headers['content-security-policy'], /frame-ancestors 'none'/)
    assert.equal(headers['x-content-type-options'], 'nosniff')
    assert.equal(headers['x-frame-options'], 'DENY')
    assert.equal(headers['referrer-policy'], 'same-origin')
    await rows(card(page, 'Время касс')).nth(12).waitFor()
    // Screens load their own scripts and styles.
    await page.getByRole('button', { name: 'Меню' }).click()
    await page.goto(server.url + '/intervention')
    await expectTitle(page, 'Вмешательства')
    assert.deepEqual(await page.evaluate(() => window.violations), [])
    await page.close()
  })
})

describe('routes', () => {
  for (const path of ['/cash/0', '/cash/abc', '/no/such/page']) {
    it(`${path} is an unknown page`, async () => {
      const page = await browser.newPage()
      await page.goto(server.url + path)
      await pageTitle(page).getByText('Неизвестная страница').waitFor()
      await expectTitle(page, 'Неизвестная страница')
      await page.close()
    })
  }

  for (const id of ['9007199254740993', '1234567890123456789012']) {
    it(`/cash/${id} asks the API for terminal ${id}, as written`, async () => {
      const page = await browser.newPage()
      const request = nextApiRequest(page, `/cash/${id}`)
      await page.goto(`${server.url}/cash/${id}`)
      await request
      // Not found, or beyond the server's ids: either way an error, never another terminal.
      assert.match(await dialog(page).locator('[data-test=dialog-text]').innerText(), /^(Касса не найдена|Неверный формат ID кассы)$/)
      await page.close()
    })
  }

  it('/attendant leads to the interventions', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/attendant')
    await page.waitForURL(server.url + '/intervention')
    await expectTitle(page, 'Вмешательства')
    await page.close()
  })

  it('the drawer lists the screens and the import entry', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/')
    await page.getByRole('button', { name: 'Меню' }).click()
    const drawer = page.locator('.v-navigation-drawer')
    for (const label of ['Общая', 'Реклама', 'Вмешательства', 'Позиции', 'Документы', 'Сообщения', 'Сессии', 'Список касс', 'Добавить кассу', 'Добавить с КассаЦентр']) {
      await drawer.getByText(label, { exact: true }).waitFor()
    }
    await screenshot(page, 'drawer')
    await drawer.getByText('Сессии', { exact: true }).click()
    await page.waitForURL(server.url + '/session')
    await expectTitle(page, 'Сессии')
    await page.close()
  })
})

describe('error dialog', () => {
  const cases = [
    ['/cash/999', 'Касса не найдена'],
    ['/intervention/other', 'Неверный тип вмешательства'],
    ['/message/' + encodeURIComponent('Нет такого сообщения'), 'Сообщение не найдено'],
  ]
  for (const [path, text] of cases) {
    it(`${decodeURIComponent(path)} shows "${text}"`, async () => {
      const page = await browser.newPage()
      await page.goto(server.url + path)
      const window = dialog(page)
      await window.waitFor()
      assert.equal(await window.locator('.v-card-title').innerText(), 'Ошибка')
      assert.equal(await window.locator('[data-test=dialog-text]').innerText(), text)
      if (path === '/cash/999') {
        await expectTitle(page, text)
        await screenshot(page, 'error-dialog')
      }
      await window.getByRole('button', { name: 'Ок' }).click()
      await window.waitFor({ state: 'hidden' })
      await page.close()
    })
  }

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
