// The import from the cash server against a fake cash server on loopback.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { startFakeCashServer } from '../lib/fake-cash-server.mjs'
import { dialog, expectTitle } from '../lib/console.mjs'

let server
let browser
let cashServer

before(async () => {
  server = await startServer()
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
  await cashServer?.close()
})

const field = (page, name) => page.locator(`[data-test=field-${name}] input`)

async function submitImport(page, { address, user = 'admin', password = 'secret' }) {
  await page.goto(server.url + '/cash/add/multiple/cashserver')
  await page.getByText('Добавление с КассаЦентр').waitFor()
  await expectTitle(page, 'Добавить с КассаЦентр')
  assert.ok(await page.locator('[data-test=submit]').isDisabled())
  await field(page, 'address').fill(address)
  await field(page, 'user').fill(user)
  await field(page, 'password').fill(password)
  assert.equal(await field(page, 'password').getAttribute('type'), 'password')
  await page.locator('[data-test=submit]').click()
}

describe('import from the cash server', () => {
  it('three terminals added: the result dialog, then the list', async () => {
    cashServer = await startFakeCashServer({
      cashes: [
        { id: 'c1', name: 'СК-1', parentId: 's1', ip: '10.1.0.1' },
        { id: 'c2', name: 'СК-2', parentId: 's1', ip: '10.1.0.2' },
        { id: 'c3', name: 'СК-3', parentId: 's2', ip: '10.1.0.3' },
      ],
      shops: [
        { key: 's1', value: 'Магазин на Речной' },
        { key: 's2', value: 'Магазин у вокзала' },
      ],
    })
    const page = await browser.newPage()
    await submitImport(page, { address: cashServer.address })
    await page.getByText('Результат').waitFor()
    const added = page.locator('[data-test=panel-added]')
    const failed = page.locator('[data-test=panel-failed]')
    assert.equal(await added.locator('.v-expansion-panel-title').innerText(), 'Добавлено 3')
    assert.equal(await failed.locator('.v-expansion-panel-title').innerText(), 'Ошибок 0')
    assert.ok(await failed.locator('.v-expansion-panel-title').isDisabled())
    await added.locator('.v-expansion-panel-title').click()
    for (const name of ['СК-1', 'СК-2', 'СК-3']) await added.getByText(name, { exact: true }).waitFor()
    await added.getByText('10.1.0.3').waitFor()
    await screenshot(page, 'import-result')

    const auth = `Basic ${Buffer.from('admin:secret').toString('base64')}`
    assert.deepEqual(
      cashServer.requests.map((r) => [r.method, r.url, r.authorization]),
      [
        ['POST', '/CSrest/rest/v2/cashes/find?converterType=PLAIN', auth],
        ['POST', '/CSrest/rest/v2/shops/findFieldMap?field=name', auth],
      ],
    )

    await page.getByRole('button', { name: 'К списку касс' }).click()
    await page.waitForURL(server.url + '/cash')
    await page.getByText('СК-3', { exact: true }).waitFor()
    assert.equal(await page.getByText('Магазин у вокзала').count(), 1)
    await page.close()
    await cashServer.close()
    cashServer = null
  })

  it('a terminal that cannot be stored is listed with its reason', async () => {
    cashServer = await startFakeCashServer({
      cashes: [
        { id: 'd1', name: 'СК-7', parentId: 's1', ip: '10.2.0.1' },
        { id: 'd2', name: 'СК-8', parentId: 's1', ip: '10.2.0.300' },
      ],
      shops: [{ key: 's1', value: 'Магазин на Речной' }],
    })
    const page = await browser.newPage()
    await submitImport(page, { address: cashServer.address })
    const failed = page.locator('[data-test=panel-failed]')
    await failed.getByText('Ошибок 1').waitFor()
    assert.equal(await page.locator('[data-test=panel-added] .v-expansion-panel-title').innerText(), 'Добавлено 1')
    await failed.locator('.v-expansion-panel-title').click()
    await failed.getByText('СК-8', { exact: true }).waitFor()
    await failed.getByText('ID: d2').waitFor()
    await failed.getByText('Адрес: 10.2.0.300').waitFor()
    await failed.getByText('ID магазина: s1').waitFor()
    await failed.getByText('Неверный формат сетевого адреса кассы').waitFor()
    await screenshot(page, 'import-failures')

    await page.getByRole('button', { name: 'Остаться' }).click()
    await page.getByText('Результат').waitFor({ state: 'hidden' })
    assert.equal(new URL(page.url()).pathname, '/cash/add/multiple/cashserver')
    assert.equal(await field(page, 'address').inputValue(), cashServer.address)
    await page.close()
    await cashServer.close()
    cashServer = null
  })

  it('a refused account opens the error dialog and stores nothing', async () => {
    cashServer = await startFakeCashServer({ cashes: [{ id: 'e1', name: 'СК-9', parentId: 's1', ip: '10.3.0.1' }] })
    const before = (await api(server, '/cash/list')).list.length
    const page = await browser.newPage()
    await submitImport(page, { address: cashServer.address, password: 'wrong' })
    const window = dialog(page)
    await window.getByText('Пользователь не найден или недостаточно прав').waitFor()
    assert.equal((await api(server, '/cash/list')).list.length, before)
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
