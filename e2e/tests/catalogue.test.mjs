// The terminal forms against the real API: validation, add, edit, delete.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { dialog, pageTitle, expectTitle } from '../lib/console.mjs'

let server
let browser

before(async () => {
  server = await startServer()
  await api(server, '/cash/add', { name: 'Касса 1', store: 'Магазин на Садовой', address: '10.0.0.1' })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

const field = (page, name) => page.locator(`[data-test=field-${name}] input`)
const fieldMessages = (page, name) => page.locator(`[data-test=field-${name}] .v-messages`)
const submit = (page) => page.locator('[data-test=submit]')

describe('add terminal', () => {
  it('checks the fields as they are typed', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash/add')
    await field(page, 'name').fill(' касса')
    await field(page, 'store').fill('Магазин на Садовой')
    await field(page, 'address').fill('10.0.0.256')
    await fieldMessages(page, 'name').getByText('Имя кассы не может начинаться с пробела').waitFor()
    await fieldMessages(page, 'address').getByText('Неверный формат').waitFor()
    assert.ok(await submit(page).isDisabled())

    await field(page, 'name').fill('Касса #2')
    await fieldMessages(page, 'name').getByText('Нельзя использовать символы #%?').waitFor()
    await field(page, 'store').fill('')
    await fieldMessages(page, 'store').getByText('Обязательно').waitFor()
    await field(page, 'store').fill(' Магазин')
    await fieldMessages(page, 'store').getByText('Имя магазина не может начинаться с пробела').waitFor()
    await field(page, 'address').fill('001.2.3.4')
    await fieldMessages(page, 'address').getByText('Неверный формат').waitFor()
    assert.ok(await submit(page).isDisabled())
    await screenshot(page, 'add-invalid')
    await page.close()
  })

  it('adds the terminal to a known store without asking', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash/add')
    await field(page, 'name').fill('Касса 2')
    await field(page, 'store').fill('Магазин на Садовой')
    await field(page, 'address').fill('10.0.0.2')
    assert.ok(await submit(page).isEnabled())

    const request = nextApiRequest(page, '/cash/add')
    await field(page, 'address').press('Enter')
    assert.deepEqual((await request).body, { name: 'Касса 2', store: 'Магазин на Садовой', address: '10.0.0.2' })
    await page.waitForURL(/\/cash\/\d+$/)
    await pageTitle(page).getByText('Касса 2').waitFor()
    await expectTitle(page, 'Касса 2')
    await page.getByText('Сетевой адрес: 10.0.0.2').waitFor()
    await screenshot(page, 'cash-page')
    await page.close()
  })

  it('shows the conflict under its field and keeps the input', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash/add')
    await field(page, 'name').fill('Касса 3')
    await field(page, 'store').fill('Магазин на Садовой')
    await field(page, 'address').fill('10.0.0.1')
    await submit(page).click()
    await fieldMessages(page, 'address').getByText('Касса с таким сетевым адресом уже существует').waitFor()
    assert.equal(await dialog(page).count(), 0)
    // The message goes as soon as the field changes.
    await field(page, 'address').fill('10.0.0.3')
    await fieldMessages(page, 'address').getByText('Касса с таким сетевым адресом уже существует').waitFor({ state: 'hidden' })
    assert.equal(new URL(page.url()).pathname, '/cash/add')
    assert.equal(await field(page, 'name').inputValue(), 'Касса 3')
    await page.close()
  })
})

describe('edit and delete', () => {
  it('edits a terminal', async () => {
    const cash = await api(server, '/cash/add', { name: 'Касса 4', store: 'Магазин на Садовой', address: '10.0.0.4' })
    const page = await browser.newPage()
    await page.goto(`${server.url}/cash/${cash.id}`)
    await page.locator('[data-test=cash-edit]:not([disabled])').click()
    await page.waitForURL(`${server.url}/cash/${cash.id}/edit`)
    await expectTitle(page, 'Редактирование')
    await page.waitForFunction(() => document.querySelector('[data-test=field-name] input')?.value === 'Касса 4')
    assert.equal(await field(page, 'store').inputValue(), 'Магазин на Садовой')
    await field(page, 'name').fill('Касса 4 у входа')
    await field(page, 'address').fill('10.0.0.40')
    const request = nextApiRequest(page, `/cash/${cash.id}/edit`)
    await page.getByRole('button', { name: 'Сохранить' }).click()
    assert.deepEqual((await request).body, { name: 'Касса 4 у входа', store: 'Магазин на Садовой', address: '10.0.0.40' })
    await page.waitForURL(`${server.url}/cash/${cash.id}`)
    await pageTitle(page).getByText('Касса 4 у входа').waitFor()
    assert.equal((await api(server, `/cash/${cash.id}`)).address, '10.0.0.40')
    await page.close()
  })

  it('asks before deleting, saying the history goes too: cancel keeps the terminal, confirm removes it', async () => {
    const cash = await api(server, '/cash/add', { name: 'Касса 5', store: 'Магазин на Садовой', address: '10.0.0.5' })
    const page = await browser.newPage()
    await page.goto(`${server.url}/cash/${cash.id}`)
    const remove = page.locator('[data-test=cash-remove]:not([disabled])')

    await remove.click()
    let window = dialog(page)
    await window.getByText('Удалить кассу?').waitFor()
    await window.getByText(/Вместе с кассой «Касса 5» удаляется вся её история/).waitFor()
    await window.getByText(/Чтобы сохранить историю, не удаляйте кассу/).waitFor()
    await screenshot(page, 'delete-dialog')
    await window.getByRole('button', { name: 'Отмена' }).click()
    await window.waitFor({ state: 'hidden' })
    assert.equal(new URL(page.url()).pathname, `/cash/${cash.id}`)
    assert.equal((await api(server, `/cash/${cash.id}`)).name, 'Касса 5')

    await remove.click()
    window = dialog(page)
    await window.getByRole('button', { name: 'Удалить вместе с историей' }).click()
    await page.waitForURL(server.url + '/cash')
    await page.locator('table tbody tr').first().waitFor()
    assert.equal(await page.getByText('Касса 5', { exact: true }).count(), 0)
    const list = await api(server, '/cash/list')
    assert.ok(!list.list.some((c) => c.id === cash.id))
    await page.close()
  })

  it('the list searches by the typed text', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash')
    await page.locator('table tbody tr').nth(1).waitFor()
    const request = nextApiRequest(page, '/cash/list?q=' + encodeURIComponent('Касса 2'))
    await page.locator('[data-test=search] input').fill('Касса 2')
    await request
    await page.waitForFunction(() => document.querySelectorAll('table tbody tr').length === 1)
    assert.match(await page.locator('table tbody tr').innerText(), /Касса 2/)
    await page.close()
  })

  it('ran without uncaught errors', () => {
    assert.deepEqual(browser.errors, [])
  })
})
