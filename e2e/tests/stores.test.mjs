// Store management against the real server: search by words, rename, merge, removal of an empty
// store, the question before a terminal creates a store, names that start with a digit.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { api, startServer } from '../lib/server.mjs'
import { launchBrowser, nextApiRequest, screenshot } from '../lib/browser.mjs'
import { dialog, expectTitle } from '../lib/console.mjs'

let server
let browser
const ids = {}

before(async () => {
  server = await startServer()
  // «Тверская 13» is the typo a terminal's form made into a store of its own.
  for (const [name, store, address] of [
    ['Касса 1', 'ТЦ Европейский, Тверская', '10.0.0.1'],
    ['Касса 2', 'Тверская 13', '10.0.0.2'],
    ['Касса 3', 'Тверская 13', '10.0.0.3'],
    ['Касса 4', 'Арбат', '10.0.0.4'],
  ]) {
    const cash = await api(server, '/cash/add', { name, store, address })
    ids[store] = cash.storeid
    ids[name] = cash.id
  }
  ids['Пустой склад'] = (await api(server, '/store/add', { name: 'Пустой склад' })).id
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

const storeRow = (page, name) => page.locator('table tbody tr', { hasText: name })
const options = (page) => page.locator('.v-overlay--active .v-list-item')
const storeNames = (page) => page.locator('table tbody tr td:nth-child(2)').allInnerTexts()

async function storeScreen(page) {
  await page.goto(server.url + '/store')
  await expectTitle(page, 'Магазины')
  await storeRow(page, 'ТЦ Европейский').waitFor()
}

describe('the stores screen', () => {
  it('counts the terminals and finds a store by several words in any order', async () => {
    const page = await browser.newPage()
    await page.setViewportSize({ width: 1366, height: 900 })
    await storeScreen(page)
    await storeRow(page, 'Тверская 13').locator('td').nth(2).getByText('2', { exact: true }).waitFor()
    await storeRow(page, 'Пустой склад').locator('td').nth(2).getByText('0', { exact: true }).waitFor()
    await screenshot(page, 'stores-1366')

    await page.locator('[data-test=search] input').fill('тверская тц')
    await page.waitForFunction(() => document.querySelectorAll('table tbody tr').length === 1)
    assert.deepEqual(await storeNames(page), ['ТЦ Европейский, Тверская'])
    await page.locator('[data-test=search] input').fill('')
    await storeRow(page, 'Арбат').waitFor()

    await page.setViewportSize({ width: 390, height: 844 })
    await screenshot(page, 'stores-390')
    await page.close()
  })

  it('renames a store, «24 часа» included, and shows a taken name under the field', async () => {
    const page = await browser.newPage()
    await storeScreen(page)
    await storeRow(page, 'Арбат').locator('[data-test=store-edit]').click()
    const form = page.locator('[data-test=store-form]')
    const name = form.locator('[data-test=field-store-name] input')
    await name.fill('24')
    await form.getByText('Имя магазина не может состоять только из цифр').waitFor()
    assert.ok(await form.locator('[data-test=store-submit]').isDisabled())

    await name.fill('Тверская 13')
    await form.locator('[data-test=store-submit]').click()
    await form.locator('[data-test=field-store-name] .v-messages').getByText('Магазин с таким именем уже существует').waitFor()
    assert.equal(await dialog(page).count(), 0)

    await name.fill('24 часа')
    const request = nextApiRequest(page, `/store/${ids['Арбат']}/edit`)
    await form.locator('[data-test=store-submit]').click()
    assert.equal((await request).body.name, '24 часа')
    await form.waitFor({ state: 'hidden' })
    await storeRow(page, '24 часа').waitFor()
    assert.equal((await api(server, `/cash/${ids['Касса 4']}`)).store, '24 часа')
    await page.close()
  })

  it('merges a store into another: the terminals move and the store leaves the filter', async () => {
    const page = await browser.newPage()
    await storeScreen(page)
    await storeRow(page, 'Тверская 13').locator('[data-test=store-merge]').click()
    const form = page.locator('[data-test=merge-form]')
    await form.getByText('Кассы магазина «Тверская 13» (2) перейдут в выбранный магазин').waitFor()
    await form.locator('[data-test=merge-target] input').fill('европ тц')
    assert.deepEqual(await options(page).allInnerTexts(), ['ТЦ Европейский, Тверская'])
    await options(page).first().click()
    await screenshot(page, 'stores-merge')
    await form.locator('[data-test=merge-submit]').click()

    // Cancelling the confirmation changes nothing; agreeing merges.
    const window = dialog(page)
    await window.getByText('Кассы магазина «Тверская 13» (2) перейдут в магазин «ТЦ Европейский, Тверская». Магазин «Тверская 13» будет удалён.').waitFor()
    await window.getByRole('button', { name: 'Отмена' }).click()
    await form.locator('[data-test=merge-submit]').click()
    const request = nextApiRequest(page, `/store/${ids['Тверская 13']}/merge`)
    await dialog(page).getByRole('button', { name: 'Объединить' }).click()
    assert.deepEqual((await request).body, { into: ids['ТЦ Европейский, Тверская'] })
    await form.waitFor({ state: 'hidden' })
    await storeRow(page, 'Тверская 13').waitFor({ state: 'detached' })
    await storeRow(page, 'ТЦ Европейский').locator('td').nth(2).getByText('3', { exact: true }).waitFor()
    for (const cash of ['Касса 2', 'Касса 3']) {
      assert.equal((await api(server, `/cash/${ids[cash]}`)).store, 'ТЦ Европейский, Тверская')
    }

    // The filter of the overall screens: by name, searchable, without the merged or empty stores.
    await page.goto(server.url + '/document')
    await page.locator('[data-test=store-filter]').click()
    assert.deepEqual(await options(page).allInnerTexts(), ['Все магазины', '24 часа', 'ТЦ Европейский, Тверская'])
    await page.locator('[data-test=store-filter-search] input').fill('тверская тц')
    await page.waitForFunction(() => document.querySelectorAll('.v-overlay--active .v-list-item').length === 2)
    assert.deepEqual(await options(page).allInnerTexts(), ['Все магазины', 'ТЦ Европейский, Тверская'])
    await screenshot(page, 'stores-filter')
    await options(page).nth(1).click()
    await page.waitForURL((url) => url.searchParams.get('store') === String(ids['ТЦ Европейский, Тверская']))
    await page.close()
  })

  it('removes an empty store only', async () => {
    const page = await browser.newPage()
    await storeScreen(page)
    const busy = storeRow(page, '24 часа')
    assert.ok(await busy.locator('[data-test=store-remove]').isDisabled())
    await busy.locator('[data-test=store-remove-wrap]').hover()
    await page.locator('.v-overlay--active').getByText('В магазине есть кассы: удалить можно только пустой магазин').waitFor()

    await storeRow(page, 'Пустой склад').locator('[data-test=store-remove]').click()
    const window = dialog(page)
    await window.getByText('Магазин «Пустой склад» будет удалён.').waitFor()
    const request = nextApiRequest(page, `/store/${ids['Пустой склад']}/remove`)
    await window.getByRole('button', { name: 'Удалить' }).click()
    await request
    await storeRow(page, 'Пустой склад').waitFor({ state: 'detached' })
    assert.ok(!(await api(server, '/store/list')).list.some((s) => s.name === 'Пустой склад'))
    await page.close()
  })
})

describe('a terminal and its store', () => {
  const field = (page, name) => page.locator(`[data-test=field-${name}] input`)

  it('asks before a terminal creates a store the catalogue does not have', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash/add')
    await field(page, 'name').fill('Касса 5')
    await field(page, 'store').fill('европ тверская')
    assert.deepEqual(await options(page).allInnerTexts(), ['ТЦ Европейский, Тверская'])
    await field(page, 'store').fill('Тверская 14')
    await field(page, 'address').fill('10.0.0.5')
    await page.locator('[data-test=submit]').click()
    const window = dialog(page)
    await window.getByText('Магазин «Тверская 14» не найден. Создать новый?').waitFor()
    await screenshot(page, 'stores-new-store-question')
    await window.getByRole('button', { name: 'Отмена' }).click()
    await window.waitFor({ state: 'hidden' })
    assert.equal(new URL(page.url()).pathname, '/cash/add')
    assert.ok(!(await api(server, '/store/list')).list.some((s) => s.name === 'Тверская 14'))

    await page.locator('[data-test=submit]').click()
    const request = nextApiRequest(page, '/cash/add')
    await dialog(page).getByRole('button', { name: 'Создать' }).click()
    assert.equal((await request).body.store, 'Тверская 14')
    await page.waitForURL(/\/cash\/\d+$/)
    await page.close()
  })

  it('puts a terminal into «24 часа» without a question, its name starting with a digit', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash/add')
    await field(page, 'name').fill('1 касса')
    await field(page, 'store').fill('24 часа')
    await field(page, 'address').fill('10.0.0.6')
    const request = nextApiRequest(page, '/cash/add')
    await page.locator('[data-test=submit]').click()
    assert.deepEqual((await request).body, { name: '1 касса', store: '24 часа', address: '10.0.0.6' })
    await page.waitForURL(/\/cash\/\d+$/)
    await page.close()
  })
})
