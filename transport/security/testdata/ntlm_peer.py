#!/usr/bin/python3
"""The server side of NTLM, from python3-impacket, for the interoperability tests.

Reads one JSON request on stdin and writes one JSON answer on stdout. Exits with 3 when impacket is
missing so that the caller can skip.

  {"op": "probe"}
  {"op": "challenge", "flags": int, "server_challenge": hex, "target_name": text, "av_pairs": [[id, hex]]}
      -> {"message": hex}: a CHALLENGE built by impacket
  {"op": "check", "negotiate": hex, "authenticate": hex, "server_challenge": hex, "user": text,
   "password": text, "domain": text, "client_messages": [hex], "server_messages": [hex]}
      -> impacket's reading of our NEGOTIATE and AUTHENTICATE, the NTLMv2 proof and session key it
         computes over our blob, and the signatures it makes with both signing keys
"""
import json
import struct
import sys

try:
    from impacket import ntlm
except ImportError:
    sys.exit(3)


def unhex(text):
    return bytes.fromhex(text)


def challenge(request):
    message = ntlm.NTLMAuthChallenge()
    message['flags'] = request['flags']
    message['challenge'] = unhex(request['server_challenge'])
    name = request['target_name']
    message['domain_name'] = name.encode('utf-16le') if request['flags'] & ntlm.NTLMSSP_NEGOTIATE_UNICODE else name.encode('ascii')
    pairs = ntlm.AV_PAIRS()
    for pair_id, value in request['av_pairs']:
        pairs[pair_id] = unhex(value)
    info = pairs.getData()
    message['TargetInfoFields'] = info
    message['TargetInfoFields_len'] = len(info)
    message['TargetInfoFields_max_len'] = len(info)
    version_length = 8 if request['flags'] & ntlm.NTLMSSP_NEGOTIATE_VERSION else 0
    message['Version'] = b'\x0a\x00\x63\x45\x00\x00\x00\x0f' if version_length else b''
    message['domain_offset'] = 48 + version_length
    message['TargetInfoFields_offset'] = 48 + version_length + len(message['domain_name'])
    return {'message': message.getData().hex()}


def check(request):
    negotiate = ntlm.NTLMAuthNegotiate()
    negotiate.fromString(unhex(request['negotiate']))

    authenticate = ntlm.NTLMAuthChallengeResponse()
    authenticate.fromString(unhex(request['authenticate']))
    flags = authenticate['flags']
    unicode = flags & ntlm.NTLMSSP_NEGOTIATE_UNICODE
    decode = (lambda b: b.decode('utf-16le')) if unicode else (lambda b: b.decode('ascii'))

    nt_response = authenticate['ntlm']
    blob = nt_response[16:]
    response_key = ntlm.NTOWFv2(request['user'], request['password'], request['domain'])
    server_challenge = unhex(request['server_challenge'])
    proof = ntlm.hmac_md5(response_key, server_challenge + blob)
    session_key = ntlm.hmac_md5(response_key, proof)

    sign_flags = flags | ntlm.NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY
    client_key = ntlm.SIGNKEY(sign_flags, session_key, 'Client')
    server_key = ntlm.SIGNKEY(sign_flags, session_key, 'Server')

    def signatures(key, messages):
        return [ntlm.SIGN(sign_flags, key, unhex(m), seq, None).getData().hex() for seq, m in enumerate(messages)]

    return {
        'negotiate_flags': negotiate['flags'],
        'negotiate_length': len(negotiate.getData()),
        'authenticate_flags': flags,
        'domain': decode(authenticate['domain_name']),
        'user': decode(authenticate['user_name']),
        'workstation': decode(authenticate['host_name']),
        'lm_length': len(authenticate['lanman']),
        'nt_proof_sent': nt_response[:16].hex(),
        'nt_proof_expected': proof.hex(),
        'blob': blob.hex(),
        'client_signatures': signatures(client_key, request['client_messages']),
        'server_signatures': signatures(server_key, request['server_messages']),
    }


def main():
    request = json.load(sys.stdin)
    op = request['op']
    if op == 'probe':
        answer = {'ok': True}
    elif op == 'challenge':
        answer = challenge(request)
    elif op == 'check':
        answer = check(request)
    else:
        raise SystemExit('unknown op ' + op)
    json.dump(answer, sys.stdout)


if __name__ == '__main__':
    main()
