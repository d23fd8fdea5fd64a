// Access control in the browser: the sign-in screen in place of a refused screen, back to the
// same address after signing in, the user and sign-out in the app bar, and the catalogue's
// changes hidden from a viewer.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { serverBin, startServer } from '../lib/server.mjs'
import { launchBrowser, screenshot } from '../lib/browser.mjs'
import { pageTitle } from '../lib/console.mjs'

function hash(password) {
  const run = spawnSync(serverBin, ['--hash-password'], { input: password + '\n', encoding: 'utf8' })
  assert.equal(run.status, 0, run.stderr)
  return run.stdout.trim()
}

let server
let browser

before(async () => {
  const users = join(mkdtempSync(join(tmpdir(), 'scostat-users-')), 'users')
  writeFileSync(users, `adm:admin:${hash('admin-pw')}\nvi:viewer:${hash('viewer-pw')}\n`)
  server = await startServer({ env: { USERS_FILE: users } })
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
})

describe('access control', () => {
  it('a viewer signs in, comes back to the terminal list without its add menu, and signs out', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash?q=1')
    const signIn = page.locator('[data-test=sign-in]')
    await signIn.waitFor()
    assert.equal(await page.locator('[data-test=dialog-text]').count(), 0)

    await page.locator('[data-test=sign-in-name] input').fill('vi')
    await page.locator('[data-test=sign-in-password] input').fill('wrong')
    await page.locator('[data-test=sign-in-submit]').click()
    await page.locator('[data-test=sign-in-error]', { hasText: 'Неверное имя пользователя или пароль' }).waitFor()
    await screenshot(page, 'sign-in-refused')

    await page.locator('[data-test=sign-in-password] input').fill('viewer-pw')
    await page.locator('[data-test=sign-in-submit]').click()
    await page.locator('[data-test=user-name]', { hasText: 'vi' }).waitFor()
    assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/cash?q=1')
    assert.equal(await pageTitle(page).innerText(), 'Список касс')
    assert.equal(await page.locator('[data-test=add-menu]').count(), 0)
    assert.equal(await signIn.count(), 0)

    await page.locator('[data-test=sign-out]').click()
    await signIn.waitFor()
    assert.equal(await page.locator('[data-test=user-name]').count(), 0)
    // The session is over: a fresh load asks for signing in again.
    await page.reload()
    await signIn.waitFor()
    await page.close()
  })

  it('an admin sees the catalogue changes', async () => {
    const page = await browser.newPage()
    await page.goto(server.url + '/cash')
    await page.locator('[data-test=sign-in-name] input').fill('adm')
    await page.locator('[data-test=sign-in-password] input').fill('admin-pw')
    await page.locator('[data-test=sign-in-submit]').click()
    await page.locator('[data-test=user-name]', { hasText: 'adm' }).waitFor()
    await page.locator('[data-test=add-menu]').waitFor()
    await page.close()
  })
})
