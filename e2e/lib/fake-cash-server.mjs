// A stand-in for the stores' cash server on loopback: it answers the two calls the import
// makes (the terminal list and the shop names) with the data a test sets.
import http from 'node:http'
import { freePort } from './ports.mjs'

export async function startFakeCashServer({ cashes = [], shops = [], user = 'admin', password = 'secret' } = {}) {
  const requests = []
  const expected = `Basic ${Buffer.from(`${user}:${password}`).toString('base64')}`
  const server = http.createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body, authorization: req.headers.authorization })
      const send = (status, value) => {
        res.writeHead(status, { 'Content-Type': 'application/json; charset=UTF-8' })
        res.end(JSON.stringify(value))
      }
      if (req.headers.authorization !== expected) {
        return send(401, { errorCode: 401, errorClassName: 'AccessDeniedException', url: req.url, message: 'Access denied' })
      }
      if (req.method === 'POST' && req.url === '/CSrest/rest/v2/cashes/find?converterType=PLAIN') return send(200, cashes)
      if (req.method === 'POST' && req.url === '/CSrest/rest/v2/shops/findFieldMap?field=name') return send(200, shops)
      send(404, { errorCode: 404, errorClassName: 'NotFoundException', url: req.url, message: 'Not found' })
    })
  })
  const port = await freePort()
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  return {
    address: `127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve)
        server.closeAllConnections()
      }),
  }
}
